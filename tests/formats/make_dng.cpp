// Writes a minimal DNG with libtiff: IFD0 a small CFA raw picture (16-bit,
// RGGB), with a SubIFD holding a JPEG preview as its one strip, the way
// cameras and converters store their full-size preview:
//   make_dng PREVIEW.jpg|- WIDTH HEIGHT ORIENTATION OUT.dng
// "-" writes no preview. WIDTH and HEIGHT are the preview's.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_dng PREVIEW.jpg|- WIDTH HEIGHT ORIENTATION OUT.dng\n");
    return 1;
  }
  const std::string preview_path = argv[1];
  std::vector<char> preview;
  if (preview_path != "-") {
    std::ifstream in(preview_path, std::ios::binary);
    preview.assign(std::istreambuf_iterator<char>(in), {});
  }
  TIFF* tif = TIFFOpen(argv[5], "w");
  if (!tif) return 1;
  const std::uint32_t raw_side = 64;
  const std::uint8_t version[] = {1, 4, 0, 0};
  const std::uint16_t cfa_dim[] = {2, 2};
  const std::uint8_t cfa[] = {0, 1, 1, 2};
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, raw_side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, raw_side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, raw_side);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, std::atoi(argv[4]));
  TIFFSetField(tif, TIFFTAG_MAKE, "zibblez");
  TIFFSetField(tif, TIFFTAG_MODEL, "test camera");
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "zibblez test camera");
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfa_dim);
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
  if (!preview.empty()) {
    toff_t subifd = 0;
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subifd);
  }
  std::vector<std::uint16_t> raw(raw_side * raw_side, 1000);
  if (TIFFWriteEncodedStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size() * 2)) < 0) return 1;
  if (!TIFFWriteDirectory(tif)) return 1;
  if (!preview.empty()) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::atoi(argv[2]));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::atoi(argv[3]));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, 7);  // JPEG
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::atoi(argv[3]));
    if (TIFFWriteRawStrip(tif, 0, preview.data(), static_cast<tmsize_t>(preview.size())) < 0) return 1;
    if (!TIFFWriteDirectory(tif)) return 1;
  }
  TIFFClose(tif);
  return 0;
}
