#pragma once
#include <cstdint>

#include "h264_decoder/common/bitstream.h"
#include "h264_decoder/common/log.h"
#include "h264_decoder/headers/parameter_sets.h"
#include "h264_decoder/headers/slice_header.h"
#include "h264_decoder/kernels/dsp.h"
#include "h264_decoder/picture/picture_buffer.h"
#include "h264_decoder/slice/cabac_engine.h"
#include "h264_decoder/slice/macroblock.h"

namespace ovx_h264d {

// The eight macroblock counters reported with each returned picture.
struct MbStatistics {
  int32_t intra4x4_blocks = 0;
  int32_t intra8x8_blocks = 0;
  int32_t intra16x16_mbs = 0;
  int32_t inter16x16_parts = 0;
  int32_t inter16x8_parts = 0;
  int32_t inter8x16_parts = 0;
  int32_t inter8x8_parts = 0;
  int32_t skip_mbs = 0;
};

// Geometry of the pictures of one configuration.
struct PictureGeometry {
  int width_mbs = 0;
  int height_mbs = 0;
  int mb_count = 0;
  int luma_stride = 0;    // 16 * width_mbs + 64
  int chroma_stride = 0;  // 8 * width_mbs + 32
};
// The geometry of the pictures of `sps`: a border of 32 luma and 16 chroma samples on every side.
inline PictureGeometry frame_reset(const Sps& sps) {
  PictureGeometry g;
  g.width_mbs = sps.width_mbs;
  g.height_mbs = sps.height_mbs;
  g.mb_count = g.width_mbs * g.height_mbs;
  g.luma_stride = 16 * g.width_mbs + 64;
  g.chroma_stride = 8 * g.width_mbs + 32;
  return g;
}

// Decodes the macroblocks of slices into the current picture, and deblocks a completed picture.
class SliceDecoder {
 public:
  void Configure(const PictureGeometry& geometry, mb_info* mbs, const DspTable* dsp) {
    geo_ = geometry;
    mbs_ = mbs;
    dsp_fxns = dsp;
  }
  // A new picture starts: every macroblock record is stale.
  void StartPicture(dec_picture* picture);

  // Decodes one slice whose header was parsed into `sh`; `reader` stands at the slice data. Returns 0 and
  // the address after the slice's last macroblock in `next_mb`, or kSlice.
  int32_t DecodeSlice(const SliceHeader& sh, const Sps& sps, const Pps& pps, dec_picture* const* list0,
                      bitstream& reader, const Logger& log, MbStatistics& stats, int& next_mb);

  // Deblocks the completed picture and fills its borders for later motion compensation.
  void deblock_pictrure();

 private:
  struct Neighbours;

  // Slice set-up.
  // The weights of the scaling matrices in effect, raster order: 4x4 lists Y, Cb, Cr intra, then inter;
  // 8x8 lists Y intra, Y inter.
  struct WeightScale {
    uint8_t w4[6][16];
    uint8_t w8[2][64];
  };
  void init_dequant_tables(const Sps& sps, const Pps& pps);
  // Every weight 16: neither parameter set carries a scaling matrix.
  void init_dequant_tables_flat();
  void BuildDequantTables(const WeightScale& weight_scale);
  // Starts the arithmetic decoder at the byte-aligned slice data and sets every context from the slice
  // type, cabac_init_idc and SliceQPY. False when the first bits are no valid start.
  bool cabac_init_slice();

  // Macroblock loop steps.
  void set_mb_neighbours(int addr, int mb_x, int mb_y);
  int32_t DecodeMbCavlc();
  int32_t cabac_decode_mb();
  void store_mb_info();

  // CAVLC syntax.
  int32_t decode_intra_mb_cavlc(int mb_type);
  int32_t cavlc_read_pcm_samples();
  void cavlc_get_i4x4_pred_mode();
  int32_t decode_cbp();
  int32_t CavlcInterMb(int mb_type);
  // ref_idx_l0 and mvd_l0 of the partitions of each P macroblock shape.
  int32_t get_p16x16_ref_mvd();
  int32_t get_p16x8_ref_mvd();
  int32_t get_p8x16_ref_mvd();
  int32_t cavlc_get_p8x8_ref_mvd();
  int CavlcReadRef();
  void CavlcReadMvd(int bx, int by, int bw, int bh, int ref);
  bool CavlcRefsExist();
  int32_t cavlc_residual();
  int residual_block_cavlc(int16_t* levels_out, int max_coeff, int nc);
  int LumaNc(int bx, int by) const;
  int ChromaNc(int comp, int bx, int by) const;

  // CABAC syntax.
  int32_t cabac_decode_i_slice_mb(int mb_type, bool in_p_slice);
  void decode_cabac_intra_pred_modes();
  int decode_cabac_mb_chroma_pred_mode();
  int32_t CabacInterMb(int mb_type);
  // ref_idx_l0 and mvd_l0 of the partitions of each P macroblock shape.
  int32_t cabac_get_p16x16_ref_mvd();
  int32_t cabac_get_p16x8_ref_mvd();
  int32_t cabac_get_p8x16_ref_mvd();
  int32_t cabac_get_p8x8_ref_mvd();
  int CabacReadRef(int bx, int by);
  int32_t CabacReadMvd(int bx, int by, int bw, int bh, int ref);
  int32_t cabac_residual();
  int decode_cabac_residual_block(int cat, int ctx_inc_cbf, int16_t* coeffs, const uint8_t* scan, int first, int count,
                                  bool code_cbf);
  int decode_cabac_intra_mb_type(int ctx_offset, bool in_p_slice);
  int32_t decode_cabac_mb_mvd(int comp, int bx, int by, int& value);
  int decode_cabac_mb_ref(int part_bx, int part_by);
  int CabacCbfInc(int cat, int comp, int blk) const;
  int32_t decode_cabac_mb_dqp();
  uint8_t CabacCodedBlockPattern();
  int decode_cabac_mb_cbp_luma();
  int decode_cabac_mb_cbp_chroma();

  // Shared macroblock semantics.
  int32_t SetQpDelta(int delta);
  int32_t ReadIntraModes(bool cabac);
  int PredIntraMode(int bx, int by) const;
  void get_mvp(int bx, int by, int bw, int bh, int ref, int16_t mvp[2]) const;
  void get_mvp_16x16(int ref, int16_t mvp[2]) const;
  void PredictSkipMv(int16_t mv[2]) const;
  void SetMotion(int bx, int by, int bw, int bh, int ref, const int16_t mv[2], const uint8_t mvd[2]);
  bool ReferenceExists(int ref) const;

  // Dequantisation into the coefficient buffer.
  // Whether a level was stored.
  bool StoreBlock4x4(int16_t* out, const int16_t* levels, int first, int count, int list, int qp);
  void SetMbQp(int qp);
  int32_t pskip_mb_reconstruct();
  int32_t DecodePcm(const uint8_t* samples);
  void StoreBlock8x8(int blk8, const int16_t* levels, int list, int qp);
  void StoreLumaDc(const int16_t* levels, int qp);
  void StoreChromaDc(int comp, const int16_t* levels);

  // Reconstruction.
  int32_t intra_mb_reconstrut();
  void inter_mb_reconstruct();
  void AddLumaResidual();
  void AddChromaResidual();
  template <int bw, int bh>
  void InterPredict(int bx, int by);
  void WritePcm(const uint8_t* samples);

  // The neighbour availability word of the macroblock (1 left, 2 top, 4 top-right, 8 top-left) for intra
  // prediction, with constrained_intra_pred in P slices.
  int IntraAvailFlags() const;
  // Constrained intra prediction: drops the bits of neighbours that are not intra coded.
  int fix_intra_pred_avail(int avail_flags) const;
  // Intra prediction into the picture; false when the mode needs samples that are not available.
  bool Intra4x4(int blk, int mode);
  bool Intra8x8(int blk8, int mode);
  bool Intra16x16(int mode);
  bool IntraChroma(int mode);

  // Deblocking.
  // Deblocks macroblock rows up to `rows` in raster order and fills the side borders of the lines that
  // no later filtering changes, so the border work follows the filter row by row.
  void DeblockRows(int rows);
  void deblock_mb(int addr, int mb_x, int mb_y);

  PictureGeometry geo_;
  mb_info* mbs_ = nullptr;
  const DspTable* dsp_fxns = nullptr;
  dec_picture* picture_ = nullptr;
  uint32_t slice_counter_ = 0;
  int deblocked_rows_ = 0;  // macroblock rows of the current picture already deblocked
  int padded_lines_ = 0;    // luma lines whose side borders are filled

  // The slice.
  const SliceHeader* sh_ = nullptr;
  const Sps* cur_sps = nullptr;
  const Pps* cur_pps = nullptr;
  dec_picture* const* list0_ = nullptr;
  uint8_t ref_store_[kMaxRefListSize] = {};  // frame store of each list entry, for the deblocking filter
  bitstream* reader_ = nullptr;
  const Logger* log_ = nullptr;
  MbStatistics* p_mb_out_info = nullptr;
  uint32_t slice_id_ = 0;
  int first_mb_ = 0;
  bool cabac_ = false;
  CabacEngine engine_;
  uint8_t cabac_state[ovx_h264::kCabacContextCount] = {};
  int skip_run_ = -1;
  int qp_ = 26;
  int cached_qp_ = -1;  // the QP whose chroma QPs are in cached_qpc_
  uint8_t cached_qpc_[2] = {};
  bool prev_qp_delta_nonzero_ = false;  // CABAC context of mb_qp_delta
  bool prev_mb_in_slice_ = false;
  int32_t dequant_table_4x4[6][6][16] = {};  // list (Y, Cb, Cr intra, Y, Cb, Cr inter), QP % 6, raster
  int32_t dequant_table_8x8[2][6][64] = {};  // list (Y intra, Y inter), QP % 6, raster

  // The macroblock.
  int addr_ = 0;
  int mb_x_ = 0;
  int mb_y_ = 0;
  mb_info* cur_ = nullptr;
  const mb_info* nb_a_ = nullptr;  // left, above, above right, above left; nullptr when unavailable
  const mb_info* nb_b_ = nullptr;
  const mb_info* nb_c_ = nullptr;
  const mb_info* nb_d_ = nullptr;
  int i16_mode_ = 0;
  uint8_t sub_mb_type[4] = {};
  int cavlc_end_ = 0;        // one past the last level the last CAVLC block placed, in scan order
  uint8_t* luma_ = nullptr;  // the macroblock's samples in the picture
  uint8_t* chroma_[2] = {};
  uint32_t luma_coded_ = 0;                  // 4x4 blocks (decoding order) or 8x8 blocks with coefficients
  uint32_t chroma_coded_ = 0;                // bit 4 * comp + block
  alignas(16) int16_t p_residual[384] = {};  // luma (16 x 16 or 4 x 64), then Cb and Cr (4 x 16 each)
};

}  // namespace ovx_h264d
