// A button's icon drawn by the real renderer: the pixels read back from the frame must be the
// embedded picture itself, so the icon ids the controls name are the toolkit artwork's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/assets/assets.h"
#include "framework/widgets/button.h"

namespace lumelui::widgets {
namespace {

constexpr int kW = 200, kH = 70;

TEST(ButtonOnGL, AnIconAtItsOwnSizeShowsTheEmbeddedPicture) {
  std::string why;
  auto ctx = glrender::testing::HeadlessGL::Create(kW, kH, &why);
  if (!ctx) GTEST_SKIP() << why;
  auto icons = assets::Icons();
  ASSERT_TRUE(icons) << icons.error().Message();
  const paint::Image& want = icons->at("search");
  ASSERT_EQ(want.Width, 64);

  auto renderer = glrender::New(text::NewBitmapFace(2), {});
  backend::Backdrop grey;
  grey.Rect = {0, 0, kW, kH};
  grey.Format = "bgra";
  grey.Fidelity = "unavailable";
  grey.Pixels.assign(static_cast<size_t>(kW) * kH * 4, 128);
  ASSERT_FALSE(renderer->Init(grey));

  // A flat button without a caption, 70 high with IconFill: a 64-pixel icon centred, at
  // ((200 - 70) / 2, (70 - 64) / 2). Its dark halo copy one pixel down and right cannot be seen
  // on black.
  auto b = NewButton("find");
  b->SetBounds({0, 0, kW, kH});
  b->SetProperty("Caption", form::StringValue(""));
  b->SetProperty("Icon", form::StringValue("search"));
  b->SetProperty("IconFill", form::BoolValue(true));
  b->SetProperty("Flat", form::BoolValue(true));
  paint::List list;
  b->Paint(&list, widget::DefaultTheme());

  glrender::gl.ClearColor(0, 0, 0, 1);
  glrender::gl.Clear(GL_COLOR_BUFFER_BIT);
  lumel::Frame frame;
  frame.Params = lumel::DefaultParams();
  frame.Surface = {0, 0, kW, kH};
  frame.Screen = {0, 0, kW, kH};
  Error err = renderer->Execute(list, frame);
  ASSERT_FALSE(err) << err.Message();
  const std::vector<uint8_t> got = glrender::testing::ReadPixels(65, 3, 64, 64, kH);

  // The embedded pictures are premultiplied: over black, each drawn pixel's colour is the stored
  // colour itself.
  int off = 0, inked = 0;
  for (size_t i = 0; i < got.size(); i += 4) {
    if (want.Pixels[i + 3] > 0) ++inked;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(got[i + c]) - int(want.Pixels[i + c])) > 3) ++off;
    }
  }
  EXPECT_GT(inked, 200) << "the picture has ink to compare";
  EXPECT_EQ(off, 0) << "channels more than 3 levels away from the embedded picture";
  renderer->Release();
}

}  // namespace
}  // namespace lumelui::widgets
