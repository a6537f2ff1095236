// Water surface under the sun: vertex stage.
uniform vec4 eyePosition;
uniform float time;
uniform float waveFreq;
uniform float waveAmp;
uniform float texScaleS;
uniform float texScaleT;
uniform vec2 waveDir0;
uniform vec2 waveDir1;
uniform int fogEnabled;
varying vec3 eyeVector;
varying float depthAlpha;
varying float fogCoord;
varying vec4 shadowCoord;
void main()
{
  vec4 v = gl_Vertex;
  float angle0 = dot(waveDir0, v.xz) * waveFreq + time * 0.5;
  float angle1 = dot(waveDir1, v.xz) * (3.0 * waveFreq) + time * 1.7;
  v.y += waveAmp * sin(angle0);
  v.y += 0.33 * waveAmp * sin(angle1);
  gl_TexCoord[0] = gl_TextureMatrix[0] * v;
  gl_TexCoord[1] = v * texScaleS + time * 0.02;
  gl_TexCoord[2] = v * texScaleT + time * 0.02;
  eyeVector = v.xyz - eyePosition.xyz;
  shadowCoord = gl_TextureMatrix[3] * v;
  gl_Position = gl_ModelViewProjectionMatrix * v;
#vendor_ifdef ATI
  fogCoord = abs(gl_Position.z);
#vendor_else
  fogCoord = length(gl_Position);
#vendor_endif
  depthAlpha = gl_Color.r;
}
