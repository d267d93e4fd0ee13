#include "jpeg_parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <jerror.h>

#include "jpeg_guard.h"
#include "jpeg_memory.h"

namespace {

constexpr std::uint8_t kSOF2 = 0xC2, kDHT = 0xC4, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD,
                       kCOM = 0xFE;
// Below this much entropy-coded data a second thread would cost more than it
// saves (a 12-megapixel progressive photo has some 3 MB).
constexpr std::size_t kMinScanBytes = 512 * 1024;
constexpr int kMaxComponents = 4;  // MAX_COMPS_IN_SCAN: one DC scan may hold them all
// libjpeg smooths blocks while any of coefficients 1 to 9 lacks bits
// (SAVED_COEFS in libjpeg-turbo 2.1).
constexpr int kSmoothedCoefficients = 10;
constexpr int kNone = -1, kFailed = -2;

// What libjpeg reads after each scan of a shared stream, and at its end.
constexpr JOCTET kScanDone[] = {0xFF, kCOM, 0x00, 0x02};
constexpr JOCTET kEnd[] = {0xFF, kEOI};

bool IsRestart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }
bool IsApplication(std::uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
unsigned Be16(const std::uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

}  // namespace

// The picture's scans, what each needs sent before it, and the order they
// may run in. Costs are in bytes of entropy-coded data: refinement scans
// take about 2.5 times as long a byte as first scans, and every block costs
// about a byte, which is what DC scans are made of.
struct TSharedScans::Plan {
  struct Scan {
    std::size_t start = 0, end = 0;  // its SOS marker, and the marker after its data
    unsigned components = 0;         // bit i: the frame's component i
    int ss = 0, se = 0, al = 0;
    bool refines = false;             // successive approximation: Ah above 0
    std::vector<std::size_t> tables;  // the DHT segments in force for it
    int restart_interval = -1;        // in force for it; -1: the file has no DRI
    std::vector<int> after;           // earlier scans over the same coefficients
    double priority = 0;              // its cost and the longest chain of scans waiting for it
  };
  const std::uint8_t* data = nullptr;
  std::size_t header_end = 0;  // the first SOS
  int components = 0;
  int final_bits[kMaxComponents][DCTSIZE2];  // libjpeg's coef_bits once every scan is read
  std::vector<Scan> scans;
};

namespace {

using Plan = TSharedScans::Plan;

struct TFrame {
  int width = 0, height = 0, components = 0;
  int id[kMaxComponents] = {}, h[kMaxComponents] = {}, v[kMaxComponents] = {}, quant[kMaxComponents] = {};
  int max_h = 1, max_v = 1;
  double Blocks(int c) const {
    const auto up = [](long long a, long long b) { return (a + b - 1) / b; };
    return double(up(up(1LL * width * h[c], max_h), DCTSIZE)) * double(up(up(1LL * height * v[c], max_v), DCTSIZE));
  }
};

// Reads the frame header (SOF2 only: progressive, Huffman coded) as libjpeg
// would accept it.
bool ReadFrame(const std::uint8_t* p, std::size_t length, TFrame& frame) {
  if (length < 8 || p[0] != 8) return false;
  frame.height = int(Be16(p + 1));
  frame.width = int(Be16(p + 3));
  frame.components = p[5];
  if (frame.width <= 0 || frame.height <= 0 || frame.components < 1 || frame.components > kMaxComponents ||
      length != 6 + 3 * std::size_t(frame.components))
    return false;
  for (int c = 0; c < frame.components; ++c) {
    const std::uint8_t* q = p + 6 + 3 * c;
    frame.id[c] = q[0];
    frame.h[c] = q[1] >> 4;
    frame.v[c] = q[1] & 15;
    frame.quant[c] = q[2];
    if (frame.h[c] < 1 || frame.h[c] > 4 || frame.v[c] < 1 || frame.v[c] > 4 || frame.quant[c] > 3) return false;
    for (int other = 0; other < c; ++other)
      if (frame.id[other] == frame.id[c]) return false;
    frame.max_h = std::max(frame.max_h, frame.h[c]);
    frame.max_v = std::max(frame.max_v, frame.v[c]);
  }
  return true;
}

// The Huffman tables a DHT segment defines, as (class << 2 | slot) bits;
// 0 when the segment is malformed.
unsigned ReadHuffmanSlots(const std::uint8_t* p, std::size_t length) {
  unsigned slots = 0;
  std::size_t at = 0;
  while (at < length) {
    if (length - at < 17) return 0;
    const int table_class = p[at] >> 4, slot = p[at] & 15;
    if (table_class > 1 || slot > 3) return 0;
    std::size_t count = 0;
    for (int i = 1; i <= 16; ++i) count += p[at + i];
    if (count > 256 || length - at - 17 < count) return 0;
    slots |= 1u << (table_class << 2 | slot);
    at += 17 + count;
  }
  return slots;
}

// The frame's quantization tables a DQT segment defines, as bits; 0 when
// malformed.
unsigned ReadQuantSlots(const std::uint8_t* p, std::size_t length) {
  unsigned slots = 0;
  std::size_t at = 0;
  while (at < length) {
    const int precision = p[at] >> 4, slot = p[at] & 15;
    const std::size_t bytes = 1 + DCTSIZE2 * (precision ? 2 : 1);
    if (precision > 1 || slot > 3 || length - at < bytes) return 0;
    slots |= 1u << slot;
    at += bytes;
  }
  return slots;
}

// The offset of the marker that ends the entropy-coded data from at: inside
// it 0xFF is followed by a stuffed 0x00 or, with restarts, a restart marker.
// 0 when the data runs to the end, or holds what libjpeg would skip or take
// for a misplaced marker.
std::size_t EndOfScanData(const std::uint8_t* data, std::size_t size, std::size_t at, bool restarts) {
  while (at < size) {
    const void* ff = std::memchr(data + at, 0xFF, size - at);
    if (!ff) return 0;
    const std::size_t marker = std::size_t(static_cast<const std::uint8_t*>(ff) - data);
    if (marker + 1 >= size) return 0;
    const std::uint8_t next = data[marker + 1];
    if (next == 0x00 || (restarts && IsRestart(next))) {
      at = marker + 2;
      continue;
    }
    return next == 0xFF || IsRestart(next) ? 0 : marker;
  }
  return 0;
}

// Adds a scan, checked as libjpeg checks it (the header of the scan and its
// progression parameters); false when libjpeg would fail on it or when its
// tables are missing.
bool AddScan(Plan& plan, const TFrame& frame, const std::uint8_t* p, std::size_t length, std::size_t start,
             const std::size_t (&huffman)[8], int restart_interval, bool any_restarts) {
  if (length < 1) return false;
  const int n = p[0];
  if (n < 1 || n > kMaxComponents || length != 4 + 2 * std::size_t(n)) return false;
  Plan::Scan scan;
  scan.start = start;
  scan.restart_interval = any_restarts ? restart_interval : -1;
  const std::uint8_t* parameters = p + 1 + 2 * n;
  scan.ss = parameters[0];
  scan.se = parameters[1];
  const int ah = parameters[2] >> 4;
  scan.al = parameters[2] & 15;
  scan.refines = ah != 0;
  const bool dc = scan.ss == 0;
  if ((dc && scan.se != 0) || (!dc && (scan.ss > scan.se || scan.se >= DCTSIZE2 || n != 1)) ||
      (ah != 0 && scan.al != ah - 1) || scan.al > 13)
    return false;
  for (int i = 0; i < n; ++i) {
    const int id = p[1 + 2 * i], dc_slot = p[2 + 2 * i] >> 4, ac_slot = p[2 + 2 * i] & 15;
    int c = 0;
    while (c < frame.components && frame.id[c] != id) ++c;
    if (c == frame.components || scan.components & (1u << c)) return false;
    scan.components |= 1u << c;
    // A DC refinement reads no table; the others read the one they name.
    if (dc && ah != 0) continue;
    const int slot = dc ? dc_slot : 4 + ac_slot;
    if ((dc ? dc_slot : ac_slot) > 3 || !huffman[slot]) return false;
    if (std::find(scan.tables.begin(), scan.tables.end(), huffman[slot]) == scan.tables.end())
      scan.tables.push_back(huffman[slot]);
  }
  plan.scans.push_back(std::move(scan));
  return true;
}

// Which earlier scans each scan waits for, and its priority: its own cost
// plus the costliest chain of scans that wait for it, so that the longest
// chain starts first.
void Order(Plan& plan, const TFrame& frame) {
  std::vector<double> cost;
  for (std::size_t j = 0; j < plan.scans.size(); ++j) {
    Plan::Scan& scan = plan.scans[j];
    const std::size_t sos_length = Be16(plan.data + scan.start + 2);
    const double bytes = double(scan.end - scan.start - 2 - sos_length);
    double blocks = 0;
    for (int c = 0; c < frame.components; ++c)
      if (scan.components & (1u << c)) blocks += frame.Blocks(c);
    cost.push_back(bytes * (scan.refines ? 2.5 : 1) + blocks);
    for (std::size_t i = 0; i < j; ++i) {
      const Plan::Scan& earlier = plan.scans[i];
      if ((earlier.components & scan.components) && earlier.ss <= scan.se && scan.ss <= earlier.se)
        scan.after.push_back(int(i));
    }
  }
  for (std::size_t j = plan.scans.size(); j-- > 0;) {
    double longest = 0;
    for (std::size_t k = j + 1; k < plan.scans.size(); ++k)
      if (std::find(plan.scans[k].after.begin(), plan.scans[k].after.end(), int(j)) != plan.scans[k].after.end())
        longest = std::max(longest, plan.scans[k].priority);
    plan.scans[j].priority = cost[j] + longest;
  }
}

}  // namespace

std::unique_ptr<TSharedScans> TSharedScans::For(const std::uint8_t* data, std::size_t size) {
  if (std::thread::hardware_concurrency() < 2 || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
  auto plan = std::make_unique<Plan>();
  plan->data = data;
  TFrame frame;
  bool has_frame = false, any_restarts = false;
  std::size_t huffman[8] = {};  // the segment defining each table: DC 0-3, AC 0-3
  unsigned quant = 0;
  int restart_interval = 0;
  std::size_t scan_bytes = 0;
  std::size_t at = 2;
  // Segment after segment, nothing between them: libjpeg would skip junk
  // with a warning, and fill bytes (0xFF 0xFF...) are left out for the same
  // reason.
  while (true) {
    if (size - at < 2 || data[at] != 0xFF) return nullptr;
    const std::uint8_t marker = data[at + 1];
    if (marker == kEOI) break;
    if (size - at < 4) return nullptr;
    const std::size_t length = Be16(data + at + 2);
    if (length < 2 || size - at - 2 < length) return nullptr;
    const std::uint8_t* payload = data + at + 4;
    const std::size_t payload_length = length - 2;
    const std::size_t next = at + 2 + length;
    const bool scanning = !plan->scans.empty();
    if (marker == kSOF2) {
      if (has_frame || !ReadFrame(payload, payload_length, frame)) return nullptr;
      has_frame = true;
    } else if (marker == kDHT) {
      const unsigned slots = ReadHuffmanSlots(payload, payload_length);
      if (!slots) return nullptr;
      for (int slot = 0; slot < 8; ++slot)
        if (slots & (1u << slot)) huffman[slot] = at;
    } else if (marker == kDQT) {
      // A table changed between scans would be latched differently by the
      // two decompressors.
      const unsigned slots = ReadQuantSlots(payload, payload_length);
      if (scanning || !slots) return nullptr;
      quant |= slots;
    } else if (marker == kDRI) {
      if (payload_length != 2) return nullptr;
      restart_interval = int(Be16(payload));
      any_restarts = true;
    } else if (marker == kSOS) {
      if (!has_frame) return nullptr;
      if (!scanning) plan->header_end = at;
      if (!AddScan(*plan, frame, payload, payload_length, at, huffman, restart_interval, any_restarts))
        return nullptr;
      const std::size_t end = EndOfScanData(data, size, next, restart_interval > 0);
      if (!end) return nullptr;
      plan->scans.back().end = end;
      scan_bytes += end - next;
      at = end;
      continue;
    } else if (!IsApplication(marker) && marker != kCOM) {
      // Any other frame type, DNL, or a marker libjpeg does not expect here.
      return nullptr;
    }
    at = next;
  }
  plan->components = frame.components;
  if (plan->scans.size() < 2 || scan_bytes < kMinScanBytes || plan->scans.size() > 255) return nullptr;
  for (int c = 0; c < frame.components; ++c)
    if (!(quant & (1u << frame.quant[c]))) return nullptr;

  // libjpeg's progression state once every scan is read: the Al of the last
  // scan over each coefficient, -1 where none came.
  for (auto& row : plan->final_bits) std::fill(std::begin(row), std::end(row), -1);
  for (const Plan::Scan& scan : plan->scans)
    for (int c = 0; c < frame.components; ++c)
      if (scan.components & (1u << c))
        for (int k = scan.ss; k <= scan.se; ++k) plan->final_bits[c][k] = scan.al;
  // Where it would still smooth blocks, the state of every scan matters:
  // one thread decodes those pictures.
  for (int c = 0; c < frame.components; ++c) {
    if (plan->final_bits[c][0] < 0) return nullptr;
    for (int k = 1; k < kSmoothedCoefficients; ++k)
      if (plan->final_bits[c][k] != 0) return nullptr;
  }
  Order(*plan, frame);
  return std::unique_ptr<TSharedScans>(new TSharedScans(std::move(plan)));
}

// ---------------------------------------------------------------- running

// Which scans are taken and done, under one lock; every change wakes the
// threads that wait for one.
struct TSharedScans::Share {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> claimed, done;
  std::size_t done_count = 0;
  bool failed = false;
  std::thread helper;

  // The scan to decode next: the one of highest priority among those whose
  // earlier scans are done. Waits while every scan left still waits;
  // kNone when none is left, kFailed once either thread failed.
  int Claim(const Plan& plan) {
    std::unique_lock hold(lock);
    while (true) {
      if (failed) return kFailed;
      int best = kNone;
      bool left = false;
      for (std::size_t j = 0; j < plan.scans.size(); ++j) {
        if (claimed[j]) continue;
        left = true;
        const auto& after = plan.scans[j].after;
        if (!std::all_of(after.begin(), after.end(), [&](int i) { return done[std::size_t(i)] != 0; })) continue;
        if (best == kNone || plan.scans[j].priority > plan.scans[std::size_t(best)].priority) best = int(j);
      }
      if (best != kNone) {
        claimed[std::size_t(best)] = 1;
        return best;
      }
      if (!left) return kNone;
      changed.wait(hold);
    }
  }
  void Done(int scan) {
    const std::lock_guard hold(lock);
    done[std::size_t(scan)] = 1;
    ++done_count;
    changed.notify_all();
  }
  void Fail() {
    const std::lock_guard hold(lock);
    failed = true;
    changed.notify_all();
  }
  // True once every scan is done; false when either thread failed.
  bool WaitForAll() {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return failed || done_count == done.size(); });
    return !failed;
  }
};

// One decompressor's stream: libjpeg's data source, fed piece by piece with
// the header, then the scans this thread takes, each followed by the COM
// marker that reports it done.
class TSharedScans::Reader {
 public:
  Reader(TSharedScans& owner, bool draws) : owner_(owner), draws_(draws) {
    source_.reader = this;
    source_.pub.init_source = [](j_decompress_ptr) {};
    source_.pub.fill_input_buffer = Fill;
    source_.pub.skip_input_data = Skip;
    source_.pub.resync_to_restart = jpeg_resync_to_restart;
    source_.pub.term_source = [](j_decompress_ptr) {};
    const Plan& plan = *owner_.plan_;
    Queue(plan.data, plan.header_end);
  }

  void Install(j_decompress_ptr cinfo) noexcept { cinfo->src = &source_.pub; }
  static void WatchScans(j_decompress_ptr cinfo) { jpeg_set_marker_processor(cinfo, JPEG_COM, ScanDone); }

  // The segments the scan needs, then the scan itself.
  void QueueScan(int index) {
    const Plan::Scan& scan = owner_.plan_->scans[std::size_t(index)];
    const std::uint8_t* data = owner_.plan_->data;
    current_ = index;
    for (const std::size_t table : scan.tables) Queue(data + table, 4 + Be16(data + table + 2) - 2);
    if (scan.restart_interval >= 0) {
      const JOCTET restart[] = {0xFF, kDRI, 0x00, 0x04, JOCTET(scan.restart_interval >> 8),
                                JOCTET(scan.restart_interval & 0xFF)};
      std::copy(std::begin(restart), std::end(restart), restart_);
      Queue(restart_, sizeof restart_);
    }
    Queue(data + scan.start, scan.end - scan.start);
    Queue(kScanDone, sizeof kScanDone);
  }

 private:
  // libjpeg's pointer to its source is a pointer to this.
  struct Source {
    jpeg_source_mgr pub;
    Reader* reader;
  };
  static Reader& Of(j_decompress_ptr cinfo) { return *reinterpret_cast<Source*>(cinfo->src)->reader; }

  void Queue(const JOCTET* bytes, std::size_t count) { pieces_.push_back({bytes, count}); }

  static boolean Fill(j_decompress_ptr cinfo) {
    Reader& self = Of(cinfo);
    jpeg_source_mgr& pub = self.source_.pub;
    if (self.next_ < self.pieces_.size()) {
      const auto [bytes, count] = self.pieces_[self.next_++];
      pub.next_input_byte = bytes;
      pub.bytes_in_buffer = count;
      return TRUE;
    }
    // Never with a sound plan; the end keeps libjpeg going, and the failure
    // has the picture decoded again alone.
    self.owner_.share_->Fail();
    pub.next_input_byte = kEnd;
    pub.bytes_in_buffer = sizeof kEnd;
    return TRUE;
  }

  static void Skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& pub = *cinfo->src;
    if (count <= 0) return;
    while (std::size_t(count) > pub.bytes_in_buffer) {
      count -= long(pub.bytes_in_buffer);
      Fill(cinfo);
    }
    pub.next_input_byte += count;
    pub.bytes_in_buffer -= std::size_t(count);
  }

  // The COM marker after a scan: the scan is decoded, so the next one is
  // taken (or the thread waits for one). The decompressor that draws the
  // rows waits at its end for every scan, and then takes on the state a
  // single decoder would have.
  static boolean ScanDone(j_decompress_ptr cinfo) {
    Reader& self = Of(cinfo);
    Skip(cinfo, 2);  // the marker's length, which is all it has
    Share& share = *self.owner_.share_;
    share.Done(self.current_);
    const int next = share.Claim(*self.owner_.plan_);
    if (next == kFailed) ERREXIT(cinfo, JERR_BAD_STATE);
    if (next != kNone) {
      self.QueueScan(next);
      return TRUE;
    }
    if (self.draws_) {
      if (!share.WaitForAll()) ERREXIT(cinfo, JERR_BAD_STATE);
      self.owner_.TakeOverState(cinfo);
    }
    self.Queue(kEnd, sizeof kEnd);
    return TRUE;
  }

  TSharedScans& owner_;
  const bool draws_;
  Source source_{};
  std::vector<std::pair<const JOCTET*, std::size_t>> pieces_;
  std::size_t next_ = 0;
  int current_ = kNone;
  JOCTET restart_[6] = {};
};

TSharedScans::TSharedScans(std::unique_ptr<Plan> plan) : plan_(std::move(plan)), share_(std::make_unique<Share>()) {
  share_->claimed.assign(plan_->scans.size(), 0);
  share_->done.assign(plan_->scans.size(), 0);
}

TSharedScans::~TSharedScans() {
  share_->Fail();
  if (share_->helper.joinable()) share_->helper.join();
}

void TSharedScans::Attach(j_decompress_ptr cinfo, TJpegBlockArrays& arrays) noexcept {
  main_arrays_ = &arrays;
  main_ = std::make_unique<Reader>(*this, true);
  main_->QueueScan(share_->Claim(*plan_));
  main_->Install(cinfo);
  arrays.OnRealized(&TSharedScans::StartHelper, this);
}

void TSharedScans::HeaderRead(j_decompress_ptr cinfo) noexcept { Reader::WatchScans(cinfo); }

bool TSharedScans::Finish(bool ok) noexcept {
  if (!ok) share_->Fail();
  if (share_->helper.joinable()) share_->helper.join();
  const std::lock_guard hold(share_->lock);
  return ok && !share_->failed && share_->done_count == plan_->scans.size();
}

// The state a single decoder would hold after the last scan: libjpeg's
// progression bits, which decide block smoothing, and the quantization
// table of every component, latched at the first scan of it (the tables
// cannot change between scans here, so any scan latches the same).
void TSharedScans::TakeOverState(j_decompress_ptr cinfo) {
  for (int c = 0; c < plan_->components; ++c) {
    std::copy(std::begin(plan_->final_bits[c]), std::end(plan_->final_bits[c]), cinfo->coef_bits[c]);
    jpeg_component_info& component = cinfo->comp_info[c];
    if (component.quant_table) continue;
    const int slot = component.quant_tbl_no;
    if (slot < 0 || slot >= NUM_QUANT_TBLS || !cinfo->quant_tbl_ptrs[slot]) ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, slot);
    auto* table = static_cast<JQUANT_TBL*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(JQUANT_TBL)));
    std::memcpy(table, cinfo->quant_tbl_ptrs[slot], sizeof(JQUANT_TBL));
    component.quant_table = table;
  }
}

// Started from inside libjpeg once the arrays exist: a thread that cannot
// be had leaves every scan to the one drawing.
void TSharedScans::StartHelper(void* self) noexcept {
  auto& shared = *static_cast<TSharedScans*>(self);
  try {
    shared.share_->helper = std::thread([&shared] { shared.HelperBody(); });
  } catch (...) {
  }
}

void TSharedScans::HelperBody() noexcept {
  // Declared in this order so that the decompressor goes first.
  std::unique_ptr<TJpegBlockArrays> arrays;
  std::unique_ptr<Reader> reader;
  std::unique_ptr<TJpegDecompressor> jpeg;
  try {
    arrays = std::make_unique<TJpegBlockArrays>();
    reader = std::make_unique<Reader>(*this, false);
    jpeg = std::make_unique<TJpegDecompressor>();
  } catch (...) {
    return;  // nothing taken yet: the other thread decodes every scan
  }
  const int first = share_->Claim(*plan_);
  if (first < 0) return;
  reader->QueueScan(first);
  arrays->ShareArraysOf(*main_arrays_);
  arrays->Serve(jpeg->Info());
  reader->Install(jpeg->Info());
  // Buffered-image mode reads scans without drawing: this thread only
  // decodes coefficients.
  const auto read_scans = [](j_decompress_ptr cinfo, void*) {
    jpeg_read_header(cinfo, TRUE);
    Reader::WatchScans(cinfo);
    cinfo->buffered_image = TRUE;
    jpeg_start_decompress(cinfo);
    while (true) {
      const int read = jpeg_consume_input(cinfo);
      if (read == JPEG_REACHED_EOI) break;
      if (read == JPEG_SUSPENDED) ERREXIT(cinfo, JERR_BAD_STATE);
    }
  };
  if (jpeg->Run(read_scans, nullptr) != 0) share_->Fail();
}
