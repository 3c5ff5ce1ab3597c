#pragma once
// Encodes a few pictures of the test scene for tests that must not see the encoder's header (the
// decoder's header defines the same shared version record).
#include <cstdint>
#include <vector>

namespace ovx_h264e_test {

struct ClipConfig {
  const char* name;
  int width, height, frames;
  int profile = 66;
  bool cabac = false;
  bool dct8x8 = false;
  int refs = 1;
  int threads = 1;
  int mir = 0;
  int slice_bytes = 0;
  int kbps = 800;
  // Long-term references: mark picture `mark_at`, predict picture `use_at` from the one of POC `use_poc`,
  // and leave pictures drop_from..drop_to out of the stream and the reconstruction (a lossy link).
  int long_term = 0;
  int mark_at = -1, use_at = -1, use_poc = -1;
  int drop_from = -1, drop_to = -1;
  int quality = 1;
  // Temporal layers: 2 (prefix units, nal_ref_idc 2, 0) or 3 (nal_ref_idc 2, 0, 1, 0).
  int layers = 1;
  int key_interval = 0;
};

struct EncodedClip {
  std::vector<uint8_t> stream;
  // I420 reconstruction of each picture, rows of the picture width, in coding order (the lost ones left out).
  std::vector<std::vector<uint8_t>> recon;
  int idr_pictures = 0;  // coded as IDR, lost ones included
  bool ok = false;
};

EncodedClip EncodeClip(const ClipConfig& config);

// The parameter sets the library writes on request, as Annex B units; empty on failure.
std::vector<uint8_t> RequestedParameterSets(int profile, int width, int height, int refs, bool cabac);

}  // namespace ovx_h264e_test
