// Places the picture's quad: world, view and projection are fixed, and with the viewport they put the quad
// (corners at +-0.5) exactly on the part of the window the display mode chose.
cbuffer MatrixBuffer : register(b0) {
  float4x4 worldMatrix;
  float4x4 viewMatrix;
  float4x4 projectionMatrix;
};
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
  float4 p = float4(input.position, 1.0f);
  // The buffer holds each matrix row by row and the default packing reads rows as columns, so the vector
  // goes on the left: each output component is the dot product of the vector with one row of the buffer.
  p = mul(p, worldMatrix);
  p = mul(p, viewMatrix);
  p = mul(p, projectionMatrix);
  output.position = p;
  output.tex = input.tex;
  return output;
}
