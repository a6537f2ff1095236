// Water surface under the sun: fragment stage.
uniform sampler2D waveMap;
uniform sampler2D reflectionMap;
uniform sampler2DShadow shadowMap;
uniform int shadowed;
uniform vec4 shadowColor;
uniform vec4 deepColor;
uniform vec4 shallowColor;
uniform float reflectionAmount;
uniform float waterAmount;
uniform float fresnelPower;
uniform float fresnelBias;
uniform float hdrMultiplier;
uniform float distFactor;
uniform float bumpFactor;
uniform int fogEnabled;
varying vec3 eyeVector;
varying float depthAlpha;
varying float fogCoord;
varying vec4 shadowCoord;
void main()
{
  vec3 n = normalize(texture2D(waveMap, gl_TexCoord[1].xz).rgb + texture2D(waveMap, gl_TexCoord[2].xz).rgb
                     - vec3(1.0, 1.0, 0.0));
  float d = distFactor / length(eyeVector);
  float facing = 1.0 + eyeVector.y * d * (0.1 - n.y * bumpFactor);
  float fresnel = clamp(fresnelBias + pow(facing, fresnelPower), 0.0, 1.0);
  vec2 jitter = n.xy * d;
  jitter.y = abs(jitter.y);
  vec3 p = gl_TexCoord[0].xyw;
  p.xy -= jitter * p.z;
  vec4 reflection = texture2DProj(reflectionMap, p);
  reflection.rgb *= (reflection.r + reflection.g + reflection.b) * hdrMultiplier;
  vec3 up = normalize(gl_NormalMatrix * normalize(vec3(n.x * bumpFactor, 1.0, n.y * bumpFactor)));
  float sun = max(dot(up, normalize(gl_LightSource[0].position.xyz)), 0.0);
  float lit = 1.0;
  if (shadowed == 1) lit = shadow2DProj(shadowMap, shadowCoord).r;
  vec3 light = gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb
               + gl_LightSource[0].diffuse.rgb * sun * mix(shadowColor.rgb, vec3(1.0), lit);
  vec4 water = mix(shallowColor, deepColor, facing) * waterAmount;
  reflection = mix(water, reflection, fresnel) * reflectionAmount;
  vec4 color = vec4(water.rgb * light, water.a) + reflection;
  color.a = depthAlpha;
  float f = 1.0;
  if (fogEnabled == 1)
    f = clamp((gl_Fog.end - fogCoord) * gl_Fog.scale, 0.0, 1.0);
  else if (fogEnabled == 2)
    f = clamp(exp2(-gl_Fog.density * fogCoord * 1.442695), 0.0, 1.0);
  else if (fogEnabled == 3)
    f = clamp(exp2(-(gl_Fog.density * fogCoord) * (gl_Fog.density * fogCoord) * 1.442695), 0.0, 1.0);
  color.rgb = mix(gl_Fog.color.rgb, color.rgb, f);
  gl_FragColor = color;
}
