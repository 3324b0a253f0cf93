#version 330 core
// Chrome: every vertex carries what its fragments need (see ui.frag).
layout(location = 0) in vec2 aPos;       // surface pixels, y down
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColour;    // straight RGBA
layout(location = 3) in float aMode;
layout(location = 4) in vec2 aCentre;    // rounding box centre, surface pixels
layout(location = 5) in vec2 aHalf;      // rounding box half size
layout(location = 6) in float aRadius;   // corner radius; 0 for none

uniform vec2 uSurfaceSize;

out vec2 vPos;
out vec2 vUV;
out vec4 vColour;
out float vMode;
out vec2 vCentre;
out vec2 vHalf;
out float vRadius;

void main() {
  vPos = aPos;
  vUV = aUV;
  vColour = aColour;
  vMode = aMode;
  vCentre = aCentre;
  vHalf = aHalf;
  vRadius = aRadius;
  gl_Position = vec4(aPos.x / max(uSurfaceSize.x, 1.0) * 2.0 - 1.0,
                     1.0 - aPos.y / max(uSurfaceSize.y, 1.0) * 2.0, 0.0, 1.0);
}
