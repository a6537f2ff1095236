// Unlit geometry: texture and colour as given.
uniform sampler2D baseTexture;
void main() { gl_FragColor = texture2D(baseTexture, gl_TexCoord[0].st) * gl_Color; }
