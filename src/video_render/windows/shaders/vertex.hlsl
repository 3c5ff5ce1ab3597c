// Places the picture's quad: positions arrive in clip space, texture coordinates pass through.
struct VertexIn {
  float3 position : POSITION;
  float2 tex : TEXCOORD;
};
struct VertexOut {
  float4 position : SV_POSITION;
  float2 tex : TEXCOORD;
};
VertexOut main(VertexIn input) {
  VertexOut output;
  output.position = float4(input.position, 1.0f);
  output.tex = input.tex;
  return output;
}
