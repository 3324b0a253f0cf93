#version 330 core
// Frosted plate. Everything is derived from the fragment's window position, so the program fills
// any sub-rectangle of the surface and always samples the backdrop behind the pixel it covers.
uniform sampler2D uBackdrop;   // row 0 = top of the screen, mipmapped
uniform vec2 uRectOrigin;      // plate's bottom-left corner in window pixels
uniform vec2 uRectSize;
uniform vec2 uSurfaceSize;
uniform vec2 uScreenSize;
uniform vec2 uSurfaceOrigin;   // surface's top-left on the screen, y down
uniform float uTime;
uniform float uLensMagnify;
uniform float uBlur;
uniform float uEdgeRefract;
uniform float uReflection;
uniform float uAmbient;
uniform float uDesaturate;
uniform float uDim;
uniform float uFieldPeriod;
uniform vec2 uFieldOrigin;
uniform vec2 uFieldScale;
uniform float uLive;
uniform float uTranslucent;

out vec4 fragColour;

// Slab thickness across the plate's height: 1 in the middle, 0 at the top and bottom edges.
float slab(float y) {
  return smoothstep(0.0, 1.0, clamp(2.0 * min(y, 1.0 - y), 0.0, 1.0));
}

vec3 ambientField(float fx, float phase) {
  const vec3 blue = vec3(0.30, 0.44, 0.86);
  const vec3 purple = vec3(0.52, 0.36, 0.80);
  const vec3 pink = vec3(0.86, 0.46, 0.66);
  const vec3 orange = vec3(0.95, 0.63, 0.38);
  float x = clamp(fx + 0.06 * sin(phase), 0.0, 1.0);
  vec3 c = mix(blue, purple, smoothstep(0.00, 0.40, x));
  c = mix(c, pink, smoothstep(0.34, 0.72, x));
  return mix(c, orange, smoothstep(0.68, 1.00, x));
}

void main() {
  vec2 win = gl_FragCoord.xy;
  vec2 local = (win - uRectOrigin) / max(uRectSize, vec2(1.0));
  vec2 onScreen = vec2(uSurfaceOrigin.x + win.x, uSurfaceOrigin.y + (uSurfaceSize.y - win.y));
  vec2 screenUV = vec2(onScreen.x, uScreenSize.y - onScreen.y) / max(uScreenSize, vec2(1.0));

  float thickness = slab(local.y);
  float gradient = (slab(local.y + 0.004) - slab(local.y - 0.004)) / 0.008;

  vec2 fieldPos = uFieldOrigin + local * uFieldScale;
  float phase = 6.283185307179586 * uTime / max(uFieldPeriod, 1.0);
  vec3 field = ambientField(fieldPos.x, phase);

  float weight = uAmbient * (0.35 + 0.65 * thickness);
  float rim = 1.0 - thickness;

  vec3 normal = normalize(vec3(0.0, gradient * 0.35, 1.0));
  vec3 light = normalize(vec3(-0.35, 0.75, 0.55));
  float lambert = clamp(dot(normal, light), 0.0, 1.0);
  float specular = pow(lambert, 28.0) * thickness * uReflection;
  vec3 lit = field * specular + field * rim * rim * 0.22;

  if (uTranslucent > 0.5) {
    // The compositor blurs what lies behind; hand it a straight colour whose blend over a
    // transparent clear shows added + (1 - alpha) x the world behind.
    float hidden = 1.0 - (1.0 - weight) * (1.0 - clamp(uDim, 0.0, 1.0));
    float alpha = clamp(hidden, 0.001, 1.0);
    vec3 added = field * weight + lit;
    fragColour = vec4(clamp(added / alpha, 0.0, 1.0), alpha);
    return;
  }

  vec2 bend = (local - 0.5) * (1.0 - 1.0 / max(uLensMagnify, 1.0)) * uRectSize /
              max(uScreenSize, vec2(1.0));
  vec2 refracted = screenUV - bend + vec2(0.0, gradient * uEdgeRefract * 0.06);
  vec2 uv = clamp(vec2(refracted.x, 1.0 - refracted.y), 0.0, 1.0);
  float lod = log2(max(uLensMagnify, 1.0)) + 1.35 + log2(max(uBlur, 0.05));
  vec3 sampled = textureLod(uBackdrop, uv, lod).rgb;

  float luma = dot(sampled, vec3(0.2126, 0.7152, 0.0722));
  vec3 lensed = mix(sampled, vec3(luma), clamp(uDesaturate, 0.0, 1.0)) * (1.0 - clamp(uDim, 0.0, 1.0));

  vec3 colour = mix(lensed, field, weight) + lit;
  colour = mix(colour, lensed, (1.0 - uLive) * 0.25);
  fragColour = vec4(colour, 1.0);
}
