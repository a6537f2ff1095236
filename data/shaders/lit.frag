// Lit geometry: vertex colours or texture under the sun, darkened where the shadow map says.
uniform sampler2D baseTexture;
uniform sampler2DShadow texShadow;
uniform int shadowed;
uniform int vertexColor;
uniform vec4 shadowColor;
varying vec4 shadowCoord;
varying vec3 ambientLight;
varying vec3 diffuseLight;
void main() {
  float lit = 1.0;
  if (shadowed == 1) lit = shadow2DProj(texShadow, shadowCoord).r;
  vec3 light = ambientLight + diffuseLight * mix(shadowColor.rgb, vec3(1.0), lit);
  vec4 texel = vec4(1.0);
  if (vertexColor != 1) texel = texture2D(baseTexture, gl_TexCoord[0].st);
  gl_FragColor = vec4(texel.rgb * light, texel.a * gl_Color.a);
}
