// Weighted prediction in a picture that is one of its own references: the weight table has no entry
// for the current picture, whose blocks copy with the default weights, while the other references
// weigh as coded.
#include <gtest/gtest.h>

#include "h265_decoder/inter_scene.h"

namespace ovx_h265d {
namespace {

using namespace inter_scene;  // NOLINT: the scene's types and functions

// A PCM picture at POC 0, then a P picture at POC 1 whose list 0 is POC 0 and the picture itself. CTB
// 0 predicts from POC 0 with explicit weights; CTB 1 and CTB 2 copy CTB 0 from the picture itself.
Scene WeightedWithCurrentPicture(bool chroma_weights) {
  test::SeqSyntax seq;
  seq.curr_pic_ref = true;
  seq.weighted_pred = true;
  Scene scene(3100 + chroma_weights, seq);
  scene.Intra(kIdr, 0);
  SliceSyntax s;
  s.nal_type = kTrail;
  s.slice_type = 1;
  s.poc_lsb = 1;
  s.short_term = {{-1, 1}};
  s.num_ref = {2, 1};
  s.weights.luma_log2_denom = 5;
  s.weights.delta_chroma_log2_denom = 1;
  test::WeightEntry e;
  e.luma = true;
  e.delta_luma_weight = -7;
  e.luma_offset = 9;
  e.chroma = chroma_weights;
  e.delta_chroma_weight = {5, -3};
  e.delta_chroma_offset = {-4, 6};
  s.weights.entries[0] = {e};  // POC 0 only: the current picture's entry is not in the table
  s.cus = {Amvp(0, 0, 5, Uni(0, 0, 5, -3)), Amvp(32, 0, 5, Uni(0, 1, -128, 0)), Amvp(0, 32, 5, Uni(0, 1, 0, -128))};
  scene.Add(1, s, {{{0, 1}, {}}}, {{{false, true}, {}}});
  return scene;
}

TEST(InterPrediction, WeightsWithTheCurrentPictureAsReference) {
  for (const bool chroma_weights : {false, true}) {
    SCOPED_TRACE(chroma_weights ? "chroma weights" : "luma weights only");
    Check(WeightedWithCurrentPicture(chroma_weights));
  }
}

}  // namespace
}  // namespace ovx_h265d
