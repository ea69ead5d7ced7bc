// What one undo takes back: runs of typing, of Backspace and of Delete merge as in Qt's
// text areas; anything else is an undo step of its own.
#include <gtest/gtest.h>

#include <vector>

#include "logview/EditHistory.h"

namespace {

using TKind = TEditHistory::TKind;

// The kind is given beside the edit because the edit alone does not settle merging: the table's
// pastes touch each other just as a run of typing does, yet stay apart.
struct TStep {
  TEdit edit;
  TKind kind;
};

// The steps are recorded in order into a fresh history, so fewer undos than steps means that some
// of them merged.
struct TMergeCase {
  const char* name;
  std::vector<TStep> steps;
  // What each undo takes back, last first: where, what it puts back, what it removes.
  std::vector<TEdit> undos;
};

// An edit lists its position, the text removed there and the text inserted there; here nothing is
// removed. The text ends at its first null character.
TEdit Typed(qsizetype line, qsizetype column, const char16_t* text) {
  return {{line, column}, {}, QString::fromUtf16(text)};
}
TEdit Removed(qsizetype line, qsizetype column, const char16_t* text) {
  return {{line, column}, QString::fromUtf16(text), {}};
}

// Columns count UTF-16 units. In the Backspace case "c" goes from column 3 and the emoji, two
// units long, from column 1; since 1 + 2 = 3 the removals touch, and the merged step starts at 1
// with the later removals in front: "😀cd".
const TMergeCase kMergeCases[] = {
    {"a run of typing is one step",
     {{Typed(0, 0, u"a"), TKind::Typing},
      {Typed(0, 1, u"b"), TKind::Typing},
      {Typed(0, 2, u" c"), TKind::Typing}},
     {Typed(0, 0, u"ab c")}},
    {"typing elsewhere starts a step",
     {{Typed(0, 0, u"ab"), TKind::Typing}, {Typed(0, 5, u"c"), TKind::Typing}},
     {Typed(0, 5, u"c"), Typed(0, 0, u"ab")}},
    {"three Backspaces are one step",
     {{Removed(0, 4, u"d"), TKind::DeleteBackward},
      {Removed(0, 3, u"c"), TKind::DeleteBackward},
      {Removed(0, 1, u"😀"), TKind::DeleteBackward}},
     {Removed(0, 1, u"😀cd")}},
    {"three Deletes are one step",
     {{Removed(0, 1, u"b"), TKind::DeleteForward},
      {Removed(0, 1, u"c"), TKind::DeleteForward},
      {Removed(0, 1, u"d"), TKind::DeleteForward}},
     {Removed(0, 1, u"bcd")}},
    {"a deleted line break is a step of its own",
     {{Removed(1, 0, u"x"), TKind::DeleteBackward},
      {Removed(0, 3, u"\n"), TKind::DeleteBackward},
      {Removed(0, 2, u"c"), TKind::DeleteBackward}},
     {Removed(0, 2, u"c"), Removed(0, 3, u"\n"), Removed(1, 0, u"x")}},
    {"Backspace after typing is a step of its own",
     {{Typed(0, 0, u"ab"), TKind::Typing}, {Removed(0, 1, u"b"), TKind::DeleteBackward}},
     {Removed(0, 1, u"b"), Typed(0, 0, u"ab")}},
    {"typing over a selection starts a run that typing joins",
     {{{{0, 0}, u"old"_qs, u"n"_qs}, TKind::Typing}, {Typed(0, 1, u"ew"), TKind::Typing}},
     {{{0, 0}, u"old"_qs, u"new"_qs}}},
    {"pastes and word deletions never merge",
     {{Typed(0, 0, u"x"), TKind::Other},
      {Typed(0, 1, u"y"), TKind::Other},
      {Removed(0, 1, u"y"), TKind::Other}},
     {Removed(0, 1, u"y"), Typed(0, 1, u"y"), Typed(0, 0, u"x")}},
};

// Compares part by part without stopping, so that a failure shows which of the three differ.
void ExpectSameEdit(const TEdit& actual, const TEdit& expected) {
  EXPECT_EQ(actual.from, expected.from);
  EXPECT_EQ(actual.removed, expected.removed);
  EXPECT_EQ(actual.inserted, expected.inserted);
}

}  // namespace

TEST(EditHistory, MergesRunsAsTextAreasDo) {
  for (const TMergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    TEditHistory history;
    for (const TStep& step : c.steps) history.Record(step.edit, step.kind);
    for (const TEdit& expected : c.undos) {
      const auto undone = history.Undo();
      // Stops before an empty result is dereferenced, as when steps merged that should have stayed
      // apart.
      ASSERT_TRUE(undone.has_value());
      ExpectSameEdit(*undone, expected);
    }
    // An undo left over here means that steps expected to merge did not.
    EXPECT_FALSE(history.CanUndo());
  }
}

TEST(EditHistory, RedoMakesAnEditAgainUntilANewEditForgetsIt) {
  TEditHistory history;
  EXPECT_TRUE(history.IsEmpty());
  EXPECT_FALSE(history.Undo().has_value());
  history.Record(Typed(0, 0, u"ab"), TKind::Typing);
  history.Record(Removed(0, 1, u"b"), TKind::DeleteBackward);
  ASSERT_TRUE(history.Undo().has_value());
  ASSERT_TRUE(history.Undo().has_value());
  EXPECT_TRUE(history.CanRedo());
  // Edits come back in the order they were made, so the typing returns first and the Backspace is
  // still to be redone.
  const auto redone = history.Redo();
  ASSERT_TRUE(redone.has_value());
  ExpectSameEdit(*redone, Typed(0, 0, u"ab"));

  // Typing right after a redone edit is a step of its own.
  history.Record(Typed(0, 2, u"c"), TKind::Typing);
  EXPECT_FALSE(history.CanRedo());  // the Backspace can no longer be redone
  // The "c" touches the end of "ab", so a merge would give "abc" here in a single undo.
  ExpectSameEdit(*history.Undo(), Typed(0, 2, u"c"));
  ExpectSameEdit(*history.Undo(), Typed(0, 0, u"ab"));
  EXPECT_FALSE(history.CanUndo());
  // Having nothing to undo is not being empty: both edits were only undone.
  EXPECT_FALSE(history.IsEmpty());
}
