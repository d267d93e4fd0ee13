// ISO/IEC 23008-12 (HEIF) boxes: 'meta' holds 'pitm' (the primary item's
// id), 'iinf' (each item's type) and 'iprp', whose 'ipco' lists properties
// and whose 'ipma' names, for each item, the properties that apply, in the
// order they apply. Transformations are 'clap' (a crop), 'irot' (a
// rotation anticlockwise in quarter turns) and 'imir' (a mirroring).
#include "heifboxes.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Has(std::size_t n) const { return size_ - at_ >= n; }
  std::uint64_t Get(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | data_[at_++];
    return value;
  }
  std::size_t At() const { return at_; }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Box {
  std::string_view type;
  const std::uint8_t* body;
  std::size_t size;
};

// The boxes in [data, data + size), in order; stops at the first that does
// not fit.
std::vector<Box> Children(const std::uint8_t* data, std::size_t size) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (size - at >= 8 && boxes.size() < 4096) {
    Reader r(data + at, size - at);
    std::uint64_t length = r.Get(4);
    const std::string_view type(reinterpret_cast<const char*>(data + at + 4), 4);
    r.Get(4);
    std::size_t header = 8;
    if (length == 1) {
      if (!r.Has(8)) break;
      length = r.Get(8);
      header = 16;
    } else if (length == 0) {
      length = size - at;
    }
    if (length < header || length > size - at) break;
    boxes.push_back({type, data + at + header, static_cast<std::size_t>(length - header)});
    at += static_cast<std::size_t>(length);
  }
  return boxes;
}

const Box* Find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Exif orientations as 2x2 matrices taking a stored point (x right, y down,
// about the centre) to where it shows.
constexpr std::array<std::array<int, 4>, 9> kMatrices = {{{0, 0, 0, 0},
                                                          {1, 0, 0, 1},
                                                          {-1, 0, 0, 1},
                                                          {-1, 0, 0, -1},
                                                          {1, 0, 0, -1},
                                                          {0, 1, 1, 0},
                                                          {0, -1, 1, 0},
                                                          {0, -1, -1, 0},
                                                          {0, 1, -1, 0}}};

// `then` after `first`: the orientation of both.
int Compose(int first, int then) {
  const auto& a = kMatrices[static_cast<std::size_t>(then)];
  const auto& b = kMatrices[static_cast<std::size_t>(first)];
  const std::array<int, 4> product = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],
                                      a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
  for (int o = 1; o <= 8; ++o) {
    if (kMatrices[static_cast<std::size_t>(o)] == product) return o;
  }
  return 1;
}

// libheif's reading of 'clap': the aperture's centre is the picture's
// centre moved by the offsets, its sides rounded down, its left and top
// edges rounded down; clipped to the picture.
std::optional<Crop> CleanAperture(const Box& clap, std::uint32_t width, std::uint32_t height) {
  Reader r(clap.body, clap.size);
  if (!r.Has(32)) return std::nullopt;
  std::int64_t v[8];
  for (std::int64_t& value : v) value = static_cast<std::int32_t>(r.Get(4));
  // Sides are unsigned fractions, offsets signed ones.
  if (v[1] <= 0 || v[3] <= 0 || v[5] == 0 || v[7] == 0) return std::nullopt;
  const std::int64_t w = static_cast<std::uint32_t>(v[0]) / v[1], h = static_cast<std::uint32_t>(v[2]) / v[3];
  // left = offset + (width - 1) / 2 - (w - 1) / 2, in halves to stay exact.
  auto edge = [](std::int64_t offset_n, std::int64_t offset_d, std::int64_t side, std::int64_t aperture) {
    if (offset_d < 0) offset_n = -offset_n, offset_d = -offset_d;
    const std::int64_t twice = (2 * offset_n + (side - aperture) * offset_d);  // over offset_d
    const std::int64_t denominator = 2 * offset_d;
    return twice >= 0 ? twice / denominator : -((-twice + denominator - 1) / denominator);
  };
  std::int64_t left = edge(v[4], v[5], width, w), top = edge(v[6], v[7], height, h);
  std::int64_t right = left + w, bottom = top + h;
  left = std::max<std::int64_t>(left, 0), top = std::max<std::int64_t>(top, 0);
  right = std::min<std::int64_t>(right, width), bottom = std::min<std::int64_t>(bottom, height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Crop{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(right - left),
              static_cast<std::uint32_t>(bottom - top)};
}

// A crop given in the frame of the picture already turned by `orientation`,
// as a rectangle of the stored picture.
Crop Unturned(const Crop& crop, int orientation, std::uint32_t width, std::uint32_t height) {
  const bool swapped = orientation >= 5;
  const std::int64_t tw = swapped ? height : width, th = swapped ? width : height;
  const auto& m = kMatrices[static_cast<std::size_t>(orientation)];
  // Corners in doubled centred coordinates, taken back by the transpose
  // (the inverse of a signed permutation).
  auto back = [&](std::int64_t x, std::int64_t y, std::int64_t& sx, std::int64_t& sy) {
    const std::int64_t cx = 2 * x - tw, cy = 2 * y - th;
    const std::int64_t ux = m[0] * cx + m[2] * cy, uy = m[1] * cx + m[3] * cy;
    sx = (ux + width) / 2, sy = (uy + height) / 2;
  };
  std::int64_t x0, y0, x1, y1;
  back(crop.left, crop.top, x0, y0);
  back(std::int64_t{crop.left} + crop.width, std::int64_t{crop.top} + crop.height, x1, y1);
  return {static_cast<std::uint32_t>(std::min(x0, x1)), static_cast<std::uint32_t>(std::min(y0, y1)),
          static_cast<std::uint32_t>(x0 > x1 ? x0 - x1 : x1 - x0), static_cast<std::uint32_t>(y0 > y1 ? y0 - y1 : y1 - y0)};
}

}  // namespace

std::optional<HeifLayout> ReadHeifLayout(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                         std::uint32_t height) {
  const std::vector<Box> top = Children(data, size);
  const Box* meta = Find(top, "meta");
  if (!meta || meta->size < 4) return std::nullopt;
  const std::vector<Box> boxes = Children(meta->body + 4, meta->size - 4);  // after version and flags

  const Box* pitm = Find(boxes, "pitm");
  if (!pitm || pitm->size < 6) return std::nullopt;
  Reader pr(pitm->body, pitm->size);
  const std::uint64_t version = pr.Get(4) >> 24;
  if (version != 0 && !pr.Has(4)) return std::nullopt;
  const std::uint64_t primary = pr.Get(version == 0 ? 2 : 4);

  HeifLayout layout;
  if (const Box* iinf = Find(boxes, "iinf"); iinf && iinf->size >= 6) {
    const std::size_t skip = (iinf->body[0] == 0 ? 2 : 4) + 4;
    if (iinf->size >= skip) {
      for (const Box& infe : Children(iinf->body + skip, iinf->size - skip)) {
        Reader r(infe.body, infe.size);
        if (infe.type != "infe" || !r.Has(4)) continue;
        const std::uint64_t v = r.Get(4) >> 24;
        if (v < 2 || !r.Has((v == 2 ? 2 : 4) + 2 + 4)) continue;
        if (r.Get(v == 2 ? 2 : 4) != primary) continue;
        r.Get(2);
        layout.item_type.assign(reinterpret_cast<const char*>(infe.body + r.At()), 4);
      }
    }
  }

  const Box* iprp = Find(boxes, "iprp");
  if (!iprp) return layout;
  const std::vector<Box> properties_boxes = Children(iprp->body, iprp->size);
  const Box* ipco = Find(properties_boxes, "ipco");
  if (!ipco) return layout;
  const std::vector<Box> properties = Children(ipco->body, ipco->size);

  // The primary item's properties, in their order, from every 'ipma'.
  std::vector<std::size_t> applied;
  for (const Box& ipma : properties_boxes) {
    if (ipma.type != "ipma") continue;
    Reader r(ipma.body, ipma.size);
    if (!r.Has(8)) break;
    const std::uint64_t head = r.Get(4);
    const int id_bytes = (head >> 24) < 1 ? 2 : 4, index_bytes = (head & 1) ? 2 : 1;
    const std::uint64_t entries = r.Get(4);
    for (std::uint64_t e = 0; e < entries && r.Has(static_cast<std::size_t>(id_bytes) + 1); ++e) {
      const std::uint64_t item = r.Get(id_bytes);
      const std::uint64_t count = r.Get(1);
      for (std::uint64_t a = 0; a < count && r.Has(static_cast<std::size_t>(index_bytes)); ++a) {
        const std::uint64_t index = r.Get(index_bytes) & (index_bytes == 2 ? 0x7FFF : 0x7F);
        if (item == primary && index >= 1 && index <= properties.size()) applied.push_back(index - 1);
      }
    }
  }

  for (const std::size_t index : applied) {
    const Box& property = properties[index];
    if (property.type == "irot" && property.size >= 1) {
      // Quarter turns anticlockwise: 1 shows as Exif's 8, 2 as 3, 3 as 6.
      constexpr int kTurns[] = {1, 8, 3, 6};
      layout.orientation = Compose(layout.orientation, kTurns[property.body[0] & 3]);
    } else if (property.type == "imir" && property.size >= 1) {
      // Axis 0 is vertical: left and right swap (Exif 2); axis 1: top and bottom (Exif 4).
      layout.orientation = Compose(layout.orientation, (property.body[0] & 1) ? 4 : 2);
    } else if (property.type == "clap" && !layout.crop) {
      const bool swapped = layout.orientation >= 5;
      if (const std::optional<Crop> crop =
              CleanAperture(property, swapped ? height : width, swapped ? width : height)) {
        layout.crop = Unturned(*crop, layout.orientation, width, height);
      }
    }
  }
  return layout;
}
