/*
 * Compares the bounds of the editor's children, looked up by name, with tables of expected
 * rectangles at several editor sizes. defaultLayout() is the full table for 500 x 400, and the
 * test for a taller editor reuses it with one row changed; the other sizes list just the children
 * worth checking. expectLayout() looks only at the rows it is given, so the default-size test
 * separately asserts that the table is complete. A change to the layout means changing these
 * numbers along with it.
 */
#include "support/EditorFixture.h"

namespace
{
// The name must equal a key of namedChildren(); array members carry their index, as in
// "mappingButtons[3]".
struct PlacedChild
{
    std::string name;
    juce::Rectangle<int> bounds;
};

// Cells are 70 wide with gaps of 5, so columns are 75 apart and the grid is 6 x 70 + 5 x 5 = 445
// wide. Centred in 500 that leaves 55 / 2 = 27 on the left after rounding.
const int columnXs[] = { 27, 102, 177, 252, 327, 402 };

std::vector<PlacedChild> defaultLayout()
{
    std::vector<PlacedChild> rows {
        { "brandLabel",         { 10, 10, 180, 20 } },
        { "titleLabel",         { 10, 30, 180, 18 } },
        { "midiInputLabel",     { 20, 81, 90, 30 } },
        { "midiInputBox",       { 115, 81, 200, 30 } },
        { "inputChannelLabel",  { 325, 81, 30, 30 } },
        { "inputChannelBox",    { 355, 81, 60, 30 } },
        { "midiOutputLabel",    { 20, 121, 90, 30 } },
        { "midiOutputBox",      { 115, 121, 200, 30 } },
        { "outputChannelLabel", { 325, 121, 30, 30 } },
        { "outputChannelBox",   { 355, 121, 60, 30 } },
        { "baseCCLabel",        { 20, 161, 90, 30 } },
        { "baseCCBox",          { 115, 161, 100, 30 } },
        { "channelModeLabel",   { 225, 161, 255, 50 } },
        { "mappingHelperLabel", { 20, 216, 460, 25 } },
        { "statusLabel",        { 20, 357, 460, 23 } },
    };

    // Each pass adds one column with two cells, pitch class c above c + 6. A button of 35, a gap
    // of 2, a strip of 8 and a gap of 8 add up to 53, which takes the upper row at y 251 to the
    // lower one at 304.
    for (int c = 0; c < 6; ++c)
    {
        rows.push_back ({ "mappingButtons[" + std::to_string (c) + "]",           { columnXs[c], 251, 70, 35 } });
        rows.push_back ({ "pitchClassIndicators[" + std::to_string (c) + "]",     { columnXs[c], 288, 70, 8 } });
        rows.push_back ({ "mappingButtons[" + std::to_string (c + 6) + "]",       { columnXs[c], 304, 70, 35 } });
        rows.push_back ({ "pitchClassIndicators[" + std::to_string (c + 6) + "]", { columnXs[c], 341, 70, 8 } });
    }

    return rows;
}

void expectLayout (ZentrelEditorInspector inspector, const std::vector<PlacedChild>& expected)
{
    auto children = inspector.namedChildren();

    for (const auto& row : expected)
    {
        SCOPED_TRACE (row.name);
        // Has to come before the lookup by operator[], which would insert a null pointer for an
        // unknown name and then be dereferenced. A failed assertion leaves only this helper; the
        // calling test goes on.
        ASSERT_EQ (children.count (row.name), 1u) << "no child of that name";
        EXPECT_EQ (children[row.name]->getBounds(), row.bounds);
    }
}
} // namespace

using EditorLayout = EditorFixture;

TEST_F (EditorLayout, DefaultSizePlacesEveryChild)
{
    buildEditor();
    // The table is valid for this size alone, so a different default size stops the test here
    // instead of failing row by row.
    ASSERT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (0, 0, 500, 400));

    const auto expected = defaultLayout();
    EXPECT_EQ (expected.size(), inspect().namedChildren().size()) << "the table covers every child";
    expectLayout (inspect(), expected);
}

// One editor is resized through all the cases, so bounds that depended on the previous size
// instead of the current one would show up as a mismatch.
TEST_F (EditorLayout, OtherSizes)
{
    struct Case
    {
        int width, height;
        std::vector<PlacedChild> expected;
    };

    // The content area ends 20 short of the right edge. At width 400 that is x 380, so a channel
    // box starting at 355 gets 25 instead of 60. At width 150 it is 130: the box at 115 keeps 15,
    // and what follows on the row gets no width. The grid stays centred and may leave the editor:
    // (400 - 445) / 2 gives -22.
    const std::vector<Case> cases {
        // Narrower: the grid starts left of the editor, the channel boxes shrink to what is left.
        { 400, 400, { { "midiInputLabel",     { 20, 81, 90, 30 } },
                      { "midiInputBox",       { 115, 81, 200, 30 } },
                      { "inputChannelLabel",  { 325, 81, 30, 30 } },
                      { "inputChannelBox",    { 355, 81, 25, 30 } },
                      { "outputChannelBox",   { 355, 121, 25, 30 } },
                      { "baseCCBox",          { 115, 161, 100, 30 } },
                      { "mappingButtons[0]",  { -22, 251, 70, 35 } },
                      { "mappingButtons[11]", { 353, 304, 70, 35 } },
                      { "statusLabel",        { 20, 357, 360, 23 } } } },
        { 150, 400, { { "brandLabel",         { 10, 10, 130, 20 } },
                      { "titleLabel",         { 10, 30, 130, 18 } },
                      { "midiInputLabel",     { 20, 81, 90, 30 } },
                      { "midiInputBox",       { 115, 81, 15, 30 } },
                      { "inputChannelLabel",  { 130, 81, 0, 30 } },
                      { "inputChannelBox",    { 130, 81, 0, 30 } },
                      { "outputChannelLabel", { 130, 121, 0, 30 } },
                      { "baseCCBox",          { 115, 161, 15, 30 } },
                      { "mappingButtons[0]",  { -147, 251, 70, 35 } },
                      { "mappingHelperLabel", { 20, 216, 110, 25 } } } },
        // Lower than the header: every row collapses onto the top of an empty content area, the
        // grid keeps its fixed cell sizes.
        { 500, 40, { { "brandLabel",               { 10, 10, 180, 20 } },
                     { "titleLabel",               { 10, 30, 180, 2 } },
                     { "midiInputLabel",           { 20, 60, 90, 0 } },
                     { "baseCCBox",                { 115, 60, 100, 0 } },
                     { "mappingHelperLabel",       { 20, 60, 460, 0 } },
                     { "mappingButtons[0]",        { 27, 60, 70, 35 } },
                     { "mappingButtons[6]",        { 27, 60, 70, 35 } },
                     { "pitchClassIndicators[5]",  { 402, 97, 70, 8 } },
                     { "pitchClassIndicators[11]", { 402, 97, 70, 8 } },
                     { "statusLabel",              { 20, 60, 460, 0 } } } },
        { 500, 0, { { "brandLabel",               { 10, 10, 180, 0 } },
                    { "titleLabel",               { 10, 8, 180, 0 } },
                    { "midiInputLabel",           { 20, 20, 90, 0 } },
                    { "outputChannelBox",         { 355, 20, 60, 0 } },
                    { "mappingButtons[6]",        { 27, 20, 70, 35 } },
                    { "pitchClassIndicators[6]",  { 27, 57, 70, 8 } },
                    { "statusLabel",              { 20, 20, 460, 0 } } } },
    };

    buildEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        // JUCE lays out the children within this call, so the bounds can be read straight away.
        editor->setSize (c.width, c.height);
        expectLayout (inspect(), c.expected);
    }
}

TEST_F (EditorLayout, TallerEditorMovesOnlyTheStatusLine)
{
    buildEditor();
    editor->setSize (500, 600);

    auto expected = defaultLayout();

    // The status line keeps its bottom 20 above the editor's edge: 600 - 20 = 580, so 25 high from
    // 555. At the default height only 23 remain below the grid, from 357 to 380, which is why its
    // height differs here too.
    for (auto& row : expected)
        if (row.name == "statusLabel")
            row.bounds = { 20, 555, 460, 25 };

    expectLayout (inspect(), expected);
}
