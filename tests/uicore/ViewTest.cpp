// Views: subview order, autoresizing, hit testing that lets clicks through,
// coordinate conversion, layers, the text and scroll classes, drag types.
#include "platform/ui/View.h"

#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

class ViewTest : public uitest::UiTest {};

// Answers no hit for every point, so a hit-test search goes past it to the views beneath; the
// tests use it as a click-through overlay.
class PassThroughView : public View {
 public:
  using View::View;
  std::shared_ptr<View> hitTest(Point) override { return nullptr; }
};

TEST_F(ViewTest, AddPositionedAboveOrBelow) {
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>(),
       d = std::make_shared<View>();
  parent->addSubview(a);
  parent->addSubview(b);
  parent->addSubview(c, WindowOrderingMode::Above, a);   // between a and b
  parent->addSubview(d, WindowOrderingMode::Below, nullptr);  // below all
  // The order runs back to front. d comes first because Below with a null relative view puts it
  // under everything, and c follows a.
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{d, a, c, b}));
  // parent is already a's superview, so this would make a loop; the call leaves both trees as they
  // were.
  a->addSubview(parent);  // a cycle is refused
  EXPECT_TRUE(a->subviews().empty());
  // Removing c leaves d, a and b, and clears c's link to its parent.
  c->removeFromSuperview();
  EXPECT_EQ(parent->subviews().size(), 3u);
  EXPECT_EQ(c->superview(), nullptr);
}

TEST_F(ViewTest, AutoresizingFollowsTheSuperview) {
  auto parent = std::make_shared<View>(Rect(0, 0, 200, 100));
  struct Case {
    unsigned mask;
    Rect expected;
  };
  // A child at (20, 10, 100, 50) in a 200 × 100 parent that grows to 300 × 150.
  Case cases[] = {
      {ViewNotSizable, Rect(20, 10, 100, 50)},
      {ViewWidthSizable | ViewHeightSizable, Rect(20, 10, 200, 100)},  // 18: follows the parent
      {ViewMinXMargin, Rect(120, 10, 100, 50)},
      {ViewMaxXMargin | ViewMinYMargin, Rect(20, 60, 100, 50)},
      {ViewMinXMargin | ViewMaxXMargin, Rect(40, 10, 100, 50)},  // margins share the change (20:80)
  };
  // Worked numbers for the 100 × 50 growth. With MinXMargin all 100 goes to the left margin, so x
  // goes from 20 to 120. With MinYMargin the 50 goes to the bottom, so y goes from 10 to 60. With
  // both x margins the 100 is split in the ratio of the old margins, 20 and 80, so x gains 20 and
  // becomes 40.
  for (const auto& c : cases) {
    auto child = std::make_shared<View>(Rect(20, 10, 100, 50));
    child->setAutoresizingMask(c.mask);
    // The parent returns to 200 × 100 before each child is added, and each child is removed
    // afterwards, so every case starts from the same geometry.
    parent->setFrame(Rect(0, 0, 200, 100));
    parent->addSubview(child);
    parent->setFrame(Rect(0, 0, 300, 150));
    EXPECT_EQ(child->frame(), c.expected) << c.mask;
    child->removeFromSuperview();
  }
  // An overlay with mask 18 on a window's frame view keeps covering it.
  auto w = Window::create(Rect(0, 0, 400, 300), WindowStyleMaskTitled | WindowStyleMaskResizable);
  auto overlay = std::make_shared<View>(w->frameView()->bounds());
  // 18 is the width-and-height-sizable mask from the case list.
  overlay->setAutoresizingMask(18);
  w->frameView()->addSubview(overlay);
  // The frame view takes the window's whole 900 × 700 frame, and the overlay follows it.
  w->setFrame(Rect(0, 0, 900, 700));
  EXPECT_EQ(overlay->frame(), Rect(0, 0, 900, 700));
}

TEST_F(ViewTest, HitTestFindsTheTopmostViewAndAnOverlayAnsweringNoneLetsClicksThrough) {
  auto w = Window::create(Rect(0, 0, 400, 300), WindowStyleMaskTitled | WindowStyleMaskClosable);
  auto content = w->contentView();
  auto below = std::make_shared<View>(Rect(10, 10, 100, 100));
  auto above = std::make_shared<View>(Rect(50, 50, 100, 100));
  auto inner = std::make_shared<View>(Rect(10, 10, 20, 20));
  content->addSubview(below);
  content->addSubview(above);
  above->addSubview(inner);
  // (60, 60) falls inside above, which spans 50 to 150, and becomes (10, 10) in above's
  // coordinates, where inner starts. The later sibling, above, is searched before below.
  EXPECT_EQ(content->hitTest(Point{60, 60}), inner);
  // (55, 55) is (5, 5) in above, which is outside inner, so above itself is the hit.
  EXPECT_EQ(content->hitTest(Point{55, 55}), above);
  EXPECT_EQ(content->hitTest(Point{20, 20}), below);
  above->setHidden(true);
  // A hidden view and its whole subtree are skipped, so below is found instead.
  EXPECT_EQ(content->hitTest(Point{60, 60}), below);
  EXPECT_TRUE(inner->isHiddenOrHasHiddenAncestor());
  above->setHidden(false);

  // The overlay spans the frame view but answers null, so the content and the title-bar buttons
  // under it still get hit.
  auto overlay = std::make_shared<PassThroughView>(w->frameView()->bounds());
  w->frameView()->addSubview(overlay);
  EXPECT_EQ(w->frameView()->hitTest(Point{60, 60}), inner);
  auto close = w->standardWindowButton(WindowButton::Close);
  EXPECT_EQ(w->frameView()->hitTest(Point{close->frame().midX(), close->frame().midY()}), close);

  // Conversions through the tree, window coordinates for a null view.
  EXPECT_EQ(inner->convertPointToView(Point{1, 2}, nullptr), (Point{61, 62}));
  // inner sits at (10, 10) in above, and above sits at (50, 50) in the content, which lies at the
  // window origin. That gives an offset of (60, 60) both ways.
  EXPECT_EQ(inner->convertPointFromView(Point{61, 62}, nullptr), (Point{1, 2}));
  // below sits at (10, 10) in the content, so inner's origin, (60, 60) there, becomes (50, 50) in
  // below.
  EXPECT_EQ(inner->convertPointToView(Point{0, 0}, below.get()), (Point{50, 50}));
  EXPECT_EQ(inner->convertRectToView(inner->bounds(), nullptr), Rect(60, 60, 20, 20));
}

TEST_F(ViewTest, LayerTextScrollAndDragSettings) {
  auto v = std::make_shared<View>();
  // A layer exists only after setWantsLayer(true).
  EXPECT_EQ(v->layer(), nullptr);
  v->setWantsLayer(true);
  ASSERT_NE(v->layer(), nullptr);
  v->layer()->cornerRadius = 10;
  v->layer()->cornerCurve = CornerCurve::Continuous;
  v->layer()->borderColor = LayerColor::clear();
  EXPECT_EQ(v->layer()->backgroundColor, LayerColor::clear());
  EXPECT_FALSE(v->layer()->masksToBounds);

  auto tv = std::make_shared<TextView>();
  auto label = TextField::labelWithString("Hi");
  auto field = std::make_shared<TextField>();
  // isKindOfClass compares class-name strings up the class chain: a TextView counts as NSText, and
  // a plain View does not.
  EXPECT_TRUE(tv->isKindOfClass("NSText"));
  EXPECT_TRUE(dynamic_cast<Text*>(tv.get()));
  // A label is a TextField that reports NSTextField but is not editable and refuses first
  // responder, unlike a default field.
  EXPECT_EQ(label->className(), "NSTextField");
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->acceptsFirstResponder());
  EXPECT_TRUE(field->acceptsFirstResponder());
  EXPECT_TRUE(field->isKindOfClass("NSControl"));
  EXPECT_FALSE(v->isKindOfClass("NSText"));

  // The repeated type is stored once, and first-seen order is kept.
  v->registerForDraggedTypes({"public.file-url", "public.file-url", "public.url"});
  EXPECT_EQ(v->registeredDraggedTypes(), (std::vector<std::string>{"public.file-url", "public.url"}));

  v->setIdentifier("MarquellWindowBorder");
  // valueForKey reads the identifier property. An unknown key gives undefined rather than failing,
  // and respondsToSelector agrees it is absent.
  EXPECT_EQ(v->valueForKey("identifier").asString(), "MarquellWindowBorder");
  EXPECT_TRUE(v->valueForKey("nativeID").isUndefined());
  EXPECT_FALSE(v->respondsToSelector("nativeID"));
}

TEST_F(ViewTest, ScrollerStyleFollowsTheSettingUnlessSetOnTheView) {
  auto& defaults = foundation::UserDefaults::standard();
  auto sv = std::make_shared<ScrollView>(Rect(0, 0, 100, 100));
  // The AppleShowScrollBars default sets the preferred style: Always gives Legacy and
  // WhenScrolling gives Overlay. The view reads it again on each call until a style is set on it.
  defaults.set("AppleShowScrollBars", "Always");
  EXPECT_EQ(Scroller::preferredScrollerStyle(), ScrollerStyle::Legacy);
  EXPECT_EQ(sv->scrollerStyle(), ScrollerStyle::Legacy);
  defaults.set("AppleShowScrollBars", "WhenScrolling");
  EXPECT_EQ(sv->scrollerStyle(), ScrollerStyle::Overlay);
  defaults.set("AppleShowScrollBars", "Always");
  // A style set on the view wins from then on, even when the default says Always.
  sv->setScrollerStyle(ScrollerStyle::Overlay);
  EXPECT_EQ(sv->scrollerStyle(), ScrollerStyle::Overlay);
  auto doc = std::make_shared<View>(Rect(0, 0, 100, 1000));
  // The document view becomes a direct subview of the scroll view.
  sv->setDocumentView(doc);
  EXPECT_EQ(doc->superview(), sv);
}

}  // namespace
