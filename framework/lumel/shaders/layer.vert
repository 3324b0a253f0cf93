#version 330 core
// Window layers into the backdrop: screen pixels to clip space without flipping y, so screen
// row 0 lands in framebuffer row 0, the backdrop texture's first row.
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
uniform vec2 uScreen;
out vec2 vUV;

void main() {
  vUV = aUV;
  gl_Position = vec4(aPos / max(uScreen, vec2(1.0)) * 2.0 - 1.0, 0.0, 1.0);
}
