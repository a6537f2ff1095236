// Lit geometry: the sun per vertex on its vertex colours or its material.
uniform int vertexColor;
varying vec4 shadowCoord;
varying vec3 ambientLight;
varying vec3 diffuseLight;
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  vec3 normal = normalize(gl_NormalMatrix * gl_Normal);
  vec3 toSun = normalize(gl_LightSource[0].position.xyz);
  vec4 ambient = gl_FrontMaterial.ambient;
  vec4 diffuse = gl_FrontMaterial.diffuse;
  if (vertexColor == 1) {
    ambient = gl_Color;
    diffuse = gl_Color;
  }
  ambientLight = (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb) * ambient.rgb;
  diffuseLight = gl_LightSource[0].diffuse.rgb * diffuse.rgb * max(dot(normal, toSun), 0.0);
  vec4 world = vec4(dot(eye, gl_EyePlaneS[3]), dot(eye, gl_EyePlaneT[3]), dot(eye, gl_EyePlaneR[3]),
                    dot(eye, gl_EyePlaneQ[3]));
  shadowCoord = gl_TextureMatrix[3] * world;
  gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
  gl_FrontColor = vec4(1.0, 1.0, 1.0, diffuse.a);
  gl_Position = ftransform();
}
