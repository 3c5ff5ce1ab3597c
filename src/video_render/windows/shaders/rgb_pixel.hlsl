// A 32-bit picture drawn as it is.
Texture2D shaderTexture : register(t0);
SamplerState SampleType : register(s0);
float4 main(float4 position : SV_POSITION, float2 tex : TEXCOORD) : SV_TARGET {
  return shaderTexture.Sample(SampleType, tex);
}
