// I420 from three single-channel planes to RGB: BT.601 limited range, the offsets of Y (16) and of U and V
// (128) folded into the constants.
Texture2D y_tex : register(t0);
Texture2D u_tex : register(t1);
Texture2D v_tex : register(t2);
SamplerState SampleType : register(s0);
float4 main(float4 position : SV_POSITION, float2 tex : TEXCOORD) : SV_TARGET {
  float y = y_tex.Sample(SampleType, tex).r;
  float u = u_tex.Sample(SampleType, tex).r;
  float v = v_tex.Sample(SampleType, tex).r;
  float r = 1.15625f * y + 1.59375f * v - 0.87255f;
  float g = 1.15625f * y - 0.390625f * u - 0.8125f * v + 0.53137f;
  float b = 1.15625f * y + 1.984375f * u - 1.0686f;
  return float4(saturate(r), saturate(g), saturate(b), 1.0f);
}
