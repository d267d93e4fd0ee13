// The plain rules: command line, placement arithmetic, error texts, the
// form description reader and the loader that reads a form's design from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline.h"
#include "errortext.h"
#include "exception.h"
#include "formdesc.h"
#include "formloader.h"
#include "layout.h"

namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  bool runs;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RunsOnlyForTheSingleArgumentSlashS) {
  std::vector<const char*> argv = {"zibblez_ss"};
  for (const auto& a : GetParam().args) argv.push_back(a.c_str());
  EXPECT_EQ(ShouldRunScreenSaver(static_cast<int>(argv.size()), argv.data()), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(CommandLineCase{{}, false}, CommandLineCase{{"/s"}, true}, CommandLineCase{{"/S"}, false},
                    CommandLineCase{{"/s:1"}, false}, CommandLineCase{{"-s"}, false},
                    CommandLineCase{{"/c"}, false}, CommandLineCase{{"/c:1234"}, false},
                    CommandLineCase{{"/p", "1234"}, false}, CommandLineCase{{"/s", "x"}, false},
                    CommandLineCase{{"/s", ""}, true},        // an empty quoted pair is skipped like a blank
                    CommandLineCase{{"", "/s"}, true},        // also before the argument
                    CommandLineCase{{"/s", "", "x"}, false},  // and does not stop the count
                    CommandLineCase{{" /s"}, false}, CommandLineCase{{"/s "}, false},
                    CommandLineCase{{std::string(4097, 'a')}, false},  // cut into two arguments
                    CommandLineCase{{"/s" + std::string(4094, 'x')}, false}));

TEST(RoundHalfEven, HalvesGoToTheEvenInteger) {
  EXPECT_EQ(RoundHalfEven(100.5L), 100);
  EXPECT_EQ(RoundHalfEven(101.5L), 102);
  EXPECT_EQ(RoundHalfEven(0.5L), 0);
  EXPECT_EQ(RoundHalfEven(100.49L), 100);
  EXPECT_EQ(RoundHalfEven(100.51L), 101);
}

// 1280 x 1024 with Tahoma's sizes: pause label at top 32, 29 high; lower
// credit line at top 1000. Band: T = 69, B = 923, width 1264.
constexpr int kW = 1280, kT = 69, kB = 923;

struct PlacementCase {
  const char* what;
  int w, h;
  TBounds expected;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FitsThePictureIntoTheBand) {
  const auto& c = GetParam();
  EXPECT_EQ(PlacePicture(kW, kT, kB, c.w, c.h, 8), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        // sx == sy: limited by the height, so centred across at the band's top
        PlacementCase{"band's proportions", 2528, 1846, {8, 69, 1264, 923}},
        PlacementCase{"much wider", 4000, 100, {8, 69 + (923 - 32) / 2, 1264, 32}},
        PlacementCase{"much taller", 100, 4000, {628, 69, 23, 923}},
        PlacementCase{"smaller than the band is enlarged", 10, 5, {8, 214, 1264, 632}},
        PlacementCase{"100.5 rounds down to even", 201, 1846, {590, 69, 100, 923}},
        PlacementCase{"101.5 rounds up to even", 203, 1846, {589, 69, 102, 923}},
        // 1280 - 101 = 1179: the odd pixel goes to the right
        PlacementCase{"odd leftover", 202, 1846, {589, 69, 101, 923}},
        PlacementCase{"no width", 0, 100, {8, 69, 0, 0}},
        PlacementCase{"no height", 100, 0, {8, 69, 0, 0}}));

TEST(StartLayout, PlacesTheFixedLinesFromTheirSizes) {
  const TLabelSizes sizes{{400, 16}, {420, 16}, {62, 16}, {98, 29}, {8, 16}};
  const TStartLayout l = ComputeStartLayout(1280, 1024, sizes, 8);
  EXPECT_EQ(l.material_copyright, (TBounds{8, 8, 400, 16}));
  EXPECT_EQ(l.ss_copyright, (TBounds{1280 - 8 - 420, 1000, 420, 16}));
  EXPECT_EQ(l.loading, (TBounds{8, 1000, 62, 16}));
  EXPECT_EQ(l.pause, (TBounds{591, 32, 98, 29}));
  EXPECT_EQ(l.counter, (TBounds{1264, 8, 8, 16}));
  const TBand band = PictureBand(l.pause, l.ss_copyright, 8);
  EXPECT_EQ(band.top, kT);
  EXPECT_EQ(band.height, kB);
  // Where the picture fills the band's height, its URL (8 below it) lands
  // on the lower credit line's top.
  EXPECT_EQ(band.top + band.height + 8, l.ss_copyright.top);
}

// At 192 dpi the fonts are twice the size and every margin is 16.
TEST(StartLayout, MarginsGrowWithTheDensity) {
  const TLabelSizes sizes{{800, 31}, {840, 31}, {124, 31}, {196, 58}, {16, 31}};
  const TStartLayout l = ComputeStartLayout(3840, 2160, sizes, 16);
  EXPECT_EQ(l.material_copyright, (TBounds{16, 16, 800, 31}));
  EXPECT_EQ(l.ss_copyright, (TBounds{3840 - 16 - 840, 2160 - 16 - 31, 840, 31}));
  EXPECT_EQ(l.loading, (TBounds{16, 2113, 124, 31}));
  EXPECT_EQ(l.pause, (TBounds{1822, 63, 196, 58}));
  EXPECT_EQ(l.counter, (TBounds{3808, 16, 16, 31}));
  const TBand band = PictureBand(l.pause, l.ss_copyright, 16);
  EXPECT_EQ(band.top, 137);
  EXPECT_EQ(band.height, 2113 - 137 - 16);
  // Width-limited pictures keep 16 pixels at each side; one exactly the
  // band's height is drawn at its own size.
  EXPECT_EQ(PlacePicture(3840, 137, 1960, 4000, 100, 16), (TBounds{16, 137 + (1960 - 95) / 2, 3808, 95}));
  EXPECT_EQ(PlacePicture(3840, 137, 1960, 601, 1960, 16), (TBounds{1619, 137, 601, 1960}));
  EXPECT_EQ(PlacePicture(3840, 137, 1960, 0, 5, 16), (TBounds{16, 137, 0, 0}));
}

TEST(ErrorTexts, ProgramTitleAndFullStops) {
  EXPECT_EQ(ProgramTitle("/usr/bin/zibblez_ss"), "zibblez_ss");
  EXPECT_EQ(ProgramTitle("/opt/ZIBBLEZ_SS.Bin.x"), "Zibblez_ss");
  EXPECT_EQ(ProgramTitle("Name"), "Name");
  EXPECT_EQ(ErrorBoxText("JPEG error #53"), "JPEG error #53.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("Why?"), "Why?.");  // "?" comes after "."
  EXPECT_EQ(ErrorBoxText("a -"), "a -");     // "-" comes before "."
  EXPECT_EQ(ErrorBoxText(""), ".");
  const std::string text =
      ApplicationErrorText("EOutOfResources", "zibblez_ss", reinterpret_cast<const void*>(0x4A10),
                           "Not enough timers available");
  EXPECT_EQ(text, "Exception EOutOfResources in module zibblez_ss at " + std::string(2 * sizeof(void*) - 4, '0') +
                      "4A10.\nNot enough timers available.");
  EXPECT_EQ(ApplicationErrorText("E", "m", nullptr, "").substr(0, 22), "Exception E in module ");
}

TEST(FormDescription, ReadsObjectsPropertiesAndValues) {
  const TFormObject form = ParseFormDescription(R"(object f: TForm1
  Left = -12
  Color = $00FF8000
  Caption = 'It''s '#38' more' +
    ' text'
  Font.Style = [fsBold, fsUnderline]
  Visible = False
  object l: TLabel
    Caption = ''
  end
end
)");
  EXPECT_EQ(form.name, "f");
  EXPECT_EQ(form.kind, "TForm1");
  ASSERT_EQ(form.properties.size(), 5u);
  EXPECT_EQ(form.properties[0].value.integer, -12);
  EXPECT_EQ(form.properties[1].value.integer, 0xFF8000);
  EXPECT_EQ(form.properties[2].value.text, "It's & more text");
  EXPECT_EQ(form.properties[3].value.items, (std::vector<std::string>{"fsBold", "fsUnderline"}));
  EXPECT_EQ(form.properties[4].value.kind, TFormValue::Kind::Identifier);
  ASSERT_EQ(form.children.size(), 1u);
  EXPECT_EQ(form.children[0].properties[0].value.text, "");
}

TEST(FormDescription, RejectsMalformedText) {
  for (const std::string bad : {"", "object f: T", "object f T end", "object f: T\n Caption = 'open\nend",
                                "object f: T\n Left = \nend", "object f: T end extra", "object f: T\n Caption = #",
                                "object f: T\n Caption = 'a'#", "object f: T\n Caption = 'a' + #"}) {
    // From a heap block of exactly the text's size: a string literal's NUL
    // would hide a read past the end from the sanitizers.
    const auto text = std::make_unique<char[]>(bad.size());
    std::copy(bad.begin(), bad.end(), text.get());
    EXPECT_THROW(ParseFormDescription(std::string_view(text.get(), bad.size())), Exception) << bad;
  }
}

TEST(FormLoader, LabelsTakeTheFormsFontAndColourUnlessTheySetTheirOwn) {
  int clicks = 0;
  const TFormDesign form = LoadFormDesign(R"(object f: TForm
  Color = $00FF8000
  Font.Height = -13
  Font.Style = [fsBold]
  object plain: TLabel
  end
  object own: TLabel
    Color = clRed
    Font.Style = [fsUnderline]
    Cursor = crHandPoint
    OnClick = Click
  end
  object t: TTimer
    Enabled = False
    Interval = 250
  end
end
)",
                                          {{"Click", TNotifyEvent([&] { ++clicks; })}});
  EXPECT_EQ(form.color, 0x0080FFu) << "colours are written $00BBGGRR";
  ASSERT_EQ(form.components.size(), 3u);
  const auto& plain = std::get<TLabelDesign>(form.components[0]);
  EXPECT_EQ(plain.color, 0x0080FFu);
  EXPECT_EQ(plain.font.height, -13);
  EXPECT_TRUE(plain.font.bold);
  const auto& own = std::get<TLabelDesign>(form.components[1]);
  EXPECT_EQ(own.color, 0xFF0000u);
  EXPECT_EQ(own.font.height, -13);
  EXPECT_FALSE(own.font.bold) << "a style replaces the form's, it does not add to it";
  EXPECT_TRUE(own.font.underline);
  EXPECT_TRUE(own.hand_pointer);
  ASSERT_TRUE(own.on_click);
  own.on_click();
  EXPECT_EQ(clicks, 1);
  const auto& timer = std::get<TTimerDesign>(form.components[2]);
  EXPECT_FALSE(timer.enabled);
  EXPECT_EQ(timer.interval, 250);
}

TEST(FormLoader, RejectsWhatTheFormDoesNotKnow) {
  struct Case {
    const char* object;  // inside the form
    const char* error;   // the class named in the report
    const char* message;
  };
  const Case cases[] = {
      {"object b: TButton\nend", "EClassNotFound", "Class TButton not found"},
      {"object l: TLabel\n Wrap = True\nend", "EReadError", "Error reading l.Wrap: Property Wrap does not exist"},
      {"object l: TLabel\n OnClick = Missing\nend", "EReadError", "Invalid property value: OnClick = Missing"},
      // A key handler takes the key: it cannot stand for a click.
      {"object l: TLabel\n OnClick = Key\nend", "EReadError", "Invalid property value: OnClick = Key"},
      {"object l: TLabel\n Transparent = 1\nend", "EReadError", "Invalid property value: Transparent"},
      {"object l: TLabel\n Color = clPink\nend", "EReadError", "Invalid property value: Color = clPink"},
      {"object t: TTimer\n Interval = 'x'\nend", "EReadError", "Invalid property value: Interval"},
      {"object i: TImage\n Caption = 'x'\nend", "EReadError", "Error reading i.Caption: Property Caption does not exist"},
  };
  const THandlers handlers = {{"Key", TKeyEvent([](int&) {})}};
  for (const Case& c : cases) {
    const std::string description = std::string("object f: TForm\n") + c.object + "\nend\n";
    try {
      LoadFormDesign(description, handlers);
      ADD_FAILURE() << c.object << ": loaded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.error) << c.object;
      EXPECT_EQ(std::string(e.what()), c.message) << c.object;
    }
  }
}

}  // namespace
