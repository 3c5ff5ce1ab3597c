// Transform trees of inter blocks on small written streams: without any inter transform depth, a
// partitioned block's tree still splits once, with no split flag in the stream.
#include <gtest/gtest.h>

#include "h265_decoder/inter_scene.h"

namespace ovx_h265d {
namespace {

using namespace inter_scene;  // NOLINT: the scene's types and functions

// POC 0 and 4 as PCM pictures, then a B picture at POC 2 whose partitioned blocks of 16 (2NxN, Nx2N,
// 2NxnU) carry a DC residual in each of the four 8x8 transform blocks of the implied split.
TEST(InterTransformTree, PartitionedBlocksSplitWithoutDepth) {
  test::SeqSyntax seq;
  seq.amp = true;
  seq.max_transform_depth_inter = 0;
  Scene scene(2100, seq);
  scene.Intra(kIdr, 0);
  scene.Intra(kTrail, 4, {{-4, 1}});
  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = 0;
  s.poc_lsb = 2;
  s.short_term = {{-2, 1}, {2, 1}};
  s.num_ref = {1, 1};
  struct Block {
    int x;
    int y;
    int part_mode;
    std::vector<int> dc;
  };
  const Block blocks[] = {{0, 0, test::kPart2NxN, {3, 0, -3, 1}},
                          {16, 0, test::kPartNx2N, {-2, 2, 1, -1}},
                          {0, 16, test::kPart2NxnU, {0, -3, 2, 3}}};
  for (const Block& b : blocks) {
    CuSyntax cu = Parts(b.x, b.y, 4, b.part_mode, {AmvpPu(Uni(0, 0, 5, -3)), AmvpPu(Bi(0, -2, 6, 0, 1, 1))});
    cu.luma_dc = b.dc;
    s.cus.push_back(cu);
  }
  s.cus.push_back(Pcm(16, 16, 4));
  scene.Add(2, s, {{{0}, {4}}});
  Check(scene);
}

}  // namespace
}  // namespace ovx_h265d
