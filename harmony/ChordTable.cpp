/*
 * Expands a compact text notation of chord readings into the chord table during compilation. Each
 * reading becomes a chord mask and a set of pitch classes above the lowest note, and the set gives
 * the index of the entry to fill. generate() runs the complete rules, then the incomplete ones,
 * then the sets whose root lies above the lowest note; all three go through assign(), which
 * rejects a set that already has a reading. Sets without a reading stay CHORD_NONE. At run time
 * only the finished entries are handed out.
 */
#include "harmony/ChordTable.h"

#include <array>
#include <string_view>

namespace OMVELA {

namespace {

// ---------------------------------------------------------------- readings
//
// A reading is a chord type with extensions, named by the labels below; its
// pitch classes are the chord's interval set taken modulo 12. Extensions are
// written "b9 #11 13" and separated by commas in a list; "no extension" is
// the bare type.

struct TypeLabel {
    // Matched exactly, including case. A label must not contain a space or a comma, because the
    // parsers below split on both.
    std::string_view label;
    ChordMask mask;
};
constexpr TypeLabel kTypes[] = {
    {"major", CHORD_MAJOR},        {"minor", CHORD_MINOR},     {"sus4", CHORD_SUS4},       {"dim", CHORD_DIMINISHED},
    {"aug", CHORD_AUGMENTED},      {"6", CHORD_SIXTH},         {"min6", CHORD_MINOR6},     {"7", CHORD_SEVENTH},
    {"min7", CHORD_MINOR7},        {"Maj7", CHORD_MAJOR7},     {"7sus4", CHORD_7SUS4},     {"dim7", CHORD_DIMINISHED7},
    {"min7b5", CHORD_MINOR7_FLAT5}, {"7b5", CHORD_7_FLAT5},    {"minMaj7", CHORD_MINOR_MAJOR7}, {"7#5", CHORD_7_SHARP5},
};
constexpr TypeLabel kExtensions[] = {
    {"b9", EXT_FLAT9}, {"9", EXT_9},   {"#9", EXT_SHARP9},  {"11", EXT_11},      {"#11", EXT_SHARP11},
    {"b13", EXT_FLAT13}, {"13", EXT_13}, {"#13", EXT_SHARP13},
};

// Constant evaluation stops here with an error: the readings are inconsistent.
inline void badReading(const char*) {}

template <std::size_t N>
constexpr ChordMask labelled(const TypeLabel (&labels)[N], std::string_view label)
{
    for (const TypeLabel& t : labels)
        if (t.label == label)
            return t.mask;
    // badReading is not constexpr, so reaching this call during constant evaluation is a compile
    // error. A misspelt label therefore breaks the build instead of yielding an empty mask.
    badReading("unknown label");
    return CHORD_NONE;
}

constexpr ChordMask typeOf(std::string_view label) { return labelled(kTypes, label); }
constexpr ChordMask extensionOf(std::string_view label) { return labelled(kExtensions, label); }

constexpr std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// "b9 #11 13" (or "no extension") as one mask.
constexpr ChordMask extensionsOf(std::string_view text)
{
    text = trim(text);
    if (text == "no extension")
        return CHORD_NONE;
    ChordMask m;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        // Without a further space, find returns npos and substr takes the rest of the text, so the
        // last label needs no separate case.
        m = m | extensionOf(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view{} : trim(text.substr(space));
    }
    return m;
}

// Whether a comma-separated list of extension sets holds `ext`.
constexpr bool listHolds(std::string_view list, ChordMask ext)
{
    // Whole sets are compared, not single extensions. Excluding "#11" leaves "9 #11" in the grid,
    // which is why the min7 rule without a fifth names "#11", "b9 #11" and "9 #11" separately. An
    // empty list holds nothing, not even the bare type.
    while (!trim(list).empty()) {
        const std::size_t comma = list.find(',');
        if (extensionsOf(list.substr(0, comma)) == ext)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Choices of one extension degree in a grid of combinations.
enum Choice : unsigned { N = 1, F = 2, Z = 4, S = 8 }; // none, flat, natural, sharp

// Readings in root position. With `list` set, exactly those extension sets;
// otherwise every combination of the ninth, eleventh and thirteenth choices
// except the sets of `except`. `missing` names degrees that are not held.
struct RootRule {
    std::string_view type;
    // Each is a set of Choice bits, and the grid is their product: the complete Maj7 rule allows 4
    // ninths, 3 elevenths and 4 thirteenths, so 48 combinations, less 3 in except, leaves 45
    // readings. A 0 here would allow no combination at all, so it is used only together with list.
    unsigned ninth, eleventh, thirteenth;
    std::string_view except;
    // When this is not empty, addRule ignores the three choice sets and except.
    std::string_view list;
    unsigned missing; // bits (1 << field)
};

// The bit number is the field index itself, since addRootReading tests 1u << field for every field
// of the mask.
constexpr unsigned kNoFifth = 1u << FIELD_FIFTH;
constexpr unsigned kNoThird = 1u << FIELD_THIRD;
constexpr unsigned kNoSeventh = 1u << FIELD_SEVENTH;

// Root position, every chord tone held.
constexpr RootRule kComplete[] = {
    {"major", N | F | Z | S, N | Z | S, N | F, "", "", 0},
    {"major", 0, 0, 0, "", "#11 13", 0},
    {"minor", 0, 0, 0, "", "no extension, 11, b9, 9, 11 13, #11 13, b9 11, 9 11, b9 11 13, b9 #11 13, 9 11 13", 0},
    {"sus4", 0, 0, 0, "", "no extension, #11 13, b9 #11 13, 9 #11 13", 0},
    {"dim", N | F | Z, N, N, "", "", 0},
    {"aug", 0, 0, 0, "", "no extension", 0},
    {"6", N | F | Z | S, N, N | F, "b9 b13, 9 b13, #9 b13", "", 0},
    {"min6", N | F | Z, N, N, "", "", 0},
    {"7", N | F | Z | S, N | Z | S, N | F | Z, "", "", 0},
    {"min7", N | F | Z, N | Z | S, N | F | Z, "", "", 0},
    {"Maj7", N | F | Z | S, N | Z | S, N | F | Z | S, "#9 #13, #9 11 #13, #9 #11 #13", "", 0},
    {"7sus4", 0, 0, 0, "",
     "no extension, b13, 13, #11, b9, 9, #11 13, b9 b13, b9 13, b9 #11, 9 b13, 9 13, 9 #11, #9 #11, b9 #11 13, "
     "9 #11 13, #9 #11 13",
     0},
    {"dim7", N | F | Z, N, N, "", "", 0},
    {"min7b5", N | F | Z, N | Z, N, "b9 11", "", 0},
    {"7b5", N | F | Z | S, N | Z, N | Z, "", "", 0},
    {"minMaj7", N | F | Z, N | Z | S, N | F | Z | S, "", "", 0},
    {"7#5", N | F | Z | S, N | Z | S, N | Z, "", "", 0},
};

// Root position with chord tones left out; the mask keeps them.
constexpr RootRule kIncomplete[] = {
    {"major", N | Z | S, N, N, "", "", kNoFifth},
    {"major", 0, 0, 0, "", "no extension", kNoThird},
    {"major", 0, 0, 0, "", "no extension", kNoThird | kNoFifth},
    {"minor", N | Z, N, N, "", "", kNoFifth},
    {"6", 0, 0, 0, "", "9", kNoFifth},
    {"7", N | F | Z | S, N | Z, N | Z, "", "", kNoFifth},
    {"7", N | F, N, N, "", "", kNoThird},
    {"min7", N | F | Z, N | Z | S, N | Z, "#11, b9 #11, 9 #11", "", kNoFifth},
    {"min7", N | F | Z, S, N, "", "", kNoSeventh},
    {"Maj7", 0, 0, 0, "",
     "no extension, #13, 11, b9, 9, 11 #13, #11 13, b9 #13, b9 11, 9 #13, 9 11, #9 13, #9 11, #9 #11, b9 11 #13, "
     "b9 #11 13, 9 11 #13, 9 #11 13, #9 11 13, #9 #11 13",
     kNoFifth},
    {"7sus4", Z, N, N | Z, "", "", kNoFifth},
    {"7b5", N | F | Z | S, N | Z, N, "b9, 9, #9", "", kNoSeventh},
    {"minMaj7", N | F | Z, N | Z, N | S, "", "", kNoFifth},
    {"7#5", 0, 0, 0, "", "9 #11", kNoSeventh},
};

// Sets read with a root above the lowest note: "[held classes] root offset: reading".
constexpr std::string_view kOtherRoots =
    "[0 5] 5: major; [0 8] 8: major; [0 1 4] 1: minMaj7; [0 1 5] 1: Maj7; [0 2 5] 2: min7; [0 3 5] 5: 7; "
    "[0 4 5] 5: Maj7; [0 2 6] 2: 7; [0 2 7] 7: sus4; [0 3 8] 8: major; [0 5 8] 5: minor; [0 6 8] 8: 7; "
    "[0 7 8] 8: Maj7; [0 3 9] 9: dim; [0 4 9] 9: minor; [0 5 9] 5: major; [0 6 9] 6: dim; "
    "[0 7 9] 9: min7; [0 5 10] 5: sus4; [0 1 3 5] 1: Maj7 9; [0 2 3 5] 5: 7 13; [0 2 5 6] 2: 7 #9; "
    "[0 2 5 7] 7: 7sus4; [0 2 6 7] 2: 7 11; [0 1 4 8] 1: minMaj7; [0 2 4 8] 4: 7#5; [0 1 5 8] 1: Maj7; "
    "[0 2 5 8] 5: min6; [0 3 5 8] 5: min7; [0 4 5 8] 5: minMaj7; [0 1 6 8] 8: 7 11; [0 2 6 8] 8: 7b5; "
    "[0 3 6 8] 8: 7; [0 4 6 8] 8: 7#5; [0 3 7 8] 8: Maj7; [0 2 5 9] 5: 6; [0 3 5 9] 5: 7; "
    "[0 4 5 9] 5: Maj7; [0 2 6 9] 2: 7; [0 4 6 9] 6: min7b5; [0 2 7 9] 2: 7sus4; [0 5 7 9] 5: major 9; "
    "[0 3 8 9] 8: major b9; [0 4 8 9] 9: minMaj7; [0 5 8 9] 5: major #9; [0 1 5 10] 10: minor; "
    "[0 1 6 10] 6: major; [0 2 6 10] 2: 7#5; [0 2 7 10] 7: minor; [0 3 8 10] 8: major 9; "
    "[0 5 8 10] 5: minor 11; [0 5 9 10] 5: major 11; [0 2 6 11] 11: minor; [0 3 6 11] 11: major; "
    "[0 4 6 11] 11: sus4; [0 2 7 11] 7: major; [0 5 7 11] 7: 7; [0 3 8 11] 8: minor; "
    "[0 4 8 11] 4: major; [0 4 9 11] 4: sus4; [0 1 3 5 8] 5: min7 b13; [0 2 3 5 8] 5: min7 13; "
    "[0 1 3 6 8] 8: 7 11; [0 2 3 6 8] 8: 7 #11; [0 1 4 6 8] 8: 7#5 11; [0 3 4 6 8] 8: 7 b13; "
    "[0 3 5 6 8] 5: min7 b9; [0 1 3 7 8] 8: Maj7 11; [0 2 3 7 8] 8: Maj7 #11; [0 2 5 7 8] 7: 7sus4 b9; "
    "[0 3 5 7 8] 5: min7 9; [0 2 6 7 8] 2: 7b5 11; [0 1 3 5 9] 5: 7 b13; [0 2 3 5 9] 5: 7 13; "
    "[0 2 4 5 9] 5: Maj7 13; [0 2 4 6 9] 2: 7 9; [0 2 5 6 9] 2: 7 #9; [0 4 5 6 9] 5: Maj7 b9; "
    "[0 2 5 7 9] 7: 7sus4 9; [0 4 5 7 9] 5: Maj7 9; [0 2 6 7 9] 2: 7 11; [0 2 6 8 9] 2: 7 #11; "
    "[0 3 6 8 9] 8: 7 b9; [0 3 7 8 9] 8: Maj7 b9; [0 2 5 6 10] 2: 7#5 #9; [0 2 6 7 10] 2: 7#5 11; "
    "[0 1 5 8 10] 10: min7; [0 2 5 8 10] 10: 7 9; [0 3 5 8 10] 5: min7 11; [0 1 6 8 10] 6: major 9; "
    "[0 2 5 7 11] 7: 7; [0 2 6 7 11] 7: Maj7; [0 2 4 8 11] 4: 7; [0 1 5 8 11] 1: 7; "
    "[0 2 5 8 11] 2: dim7; [0 2 6 8 11] 8: min7b5; [0 3 6 8 11] 8: min7; [0 4 6 8 11] 4: major 9; "
    "[0 2 5 9 11] 11: min7b5; [0 3 5 9 11] 11: 7b5; [0 2 6 9 11] 11: min7; [0 3 6 9 11] 11: 7; "
    "[0 1 3 4 6 8] 8: 7 11 b13; [0 2 3 4 6 8] 8: 7 #11 b13; [0 2 3 5 7 8] 5: min7 9 13; "
    "[0 2 4 5 6 9] 5: Maj7 b9 13; [0 2 4 5 7 9] 5: Maj7 9 13; [0 2 3 6 7 9] 2: 7 b9 11; "
    "[0 2 4 6 7 9] 2: 7 9 11; [0 1 3 6 8 9] 8: 7 b9 11; [0 2 3 6 8 9] 8: 7 b9 #11; "
    "[0 2 4 6 8 9] 2: 7 9 #11; [0 2 3 5 8 10] 5: min7 11 13; [0 2 5 6 9 10] 2: 7 #9 b13; "
    "[0 2 4 5 8 11] 4: 7 b9; [0 1 4 6 8 11] 4: 6 9; [0 2 4 6 8 11] 4: 7 9; [0 2 5 7 8 11] 7: 7 b9; "
    "[0 2 5 7 9 11] 7: 7 9; [0 2 6 7 9 11] 7: Maj7 9; "
    ;

// ---------------------------------------------------------------- generation

using Table = std::array<Chord, ChordLookupTable::kEntryCount>;

// Working state of the generation. assigned records which entries have a reading, and the three
// counters exist for the static_asserts below; getEntries() exposes entries alone.
struct Generated {
    Table entries{};
    bool assigned[ChordLookupTable::kEntryCount] = {};
    int complete = 0;
    int incomplete = 0;
    int otherRoots = 0;
};

// Pitch classes above the root, folded into one octave.
constexpr unsigned pitchClasses(ChordMask held)
{
    // Bits 12 to 23 fall onto bits 0 to 11, so an interval of 14 semitones counts as class 2. Two
    // tones an octave apart become one class.
    const uint32_t set = held.toIntervalSet();
    return (set & 0xFFFu) | ((set >> 12) & 0xFFFu);
}

// Every reading enters the table here, so the checks in this function cover both the rules and the
// bracketed sets.
constexpr void assign(Generated& g, unsigned classes, int rootOffset, ChordMask mask)
{
    if ((classes & 1u) == 0 || classes > 0xFFFu)
        badReading("the lowest note must be held");
    // Bit 0 is set in every valid set and carries no information, so it is dropped: classes 0, 4
    // and 7 make 1 + 16 + 128 = 145, stored at index 72. This must match the shift in
    // findChordRoot.
    const unsigned index = classes >> 1;
    // No reading can overwrite another, so the order of the rules never decides a result. A new
    // reading whose classes equal those of an existing one stops the build, even if the two chords
    // have different names.
    if (g.assigned[index])
        badReading("two readings of one set");
    g.assigned[index] = true;
    // The bass is the way from the root back up to the lowest note: a root offset of 8 gives (120
    // - 8) % 12 = 4, and offset 0 gives 0.
    g.entries[index] = Chord{static_cast<int8_t>(rootOffset), static_cast<int8_t>((120 - rootOffset) % 12), mask};
}

constexpr int addRootReading(Generated& g, ChordMask type, ChordMask ext, unsigned missing)
{
    // Only this copy loses the missing tones, and only the index is computed from it; the stored
    // mask still names the full chord. Major without third and fifth leaves class 0 alone, index
    // 0, so a single held note reads as a major chord.
    ChordMask held = type | ext;
    for (int field = 0; field < CHORD_FIELD_COUNT; ++field)
        if (missing & (1u << field))
            held.setField(field, CHORD_ABSENT);
    assign(g, pitchClasses(held), 0, type | ext);
    return 1;
}

constexpr int addRule(Generated& g, const RootRule& rule)
{
    const ChordMask type = typeOf(rule.type);
    int count = 0;
    if (!rule.list.empty()) {
        std::string_view list = rule.list;
        while (!trim(list).empty()) {
            const std::size_t comma = list.find(',');
            count += addRootReading(g, type, extensionsOf(list.substr(0, comma)), rule.missing);
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
        return count;
    }
    // The order must follow the bit positions of Choice, because the loops below use one index for
    // both the bit test and the value: index 1 tests F and sets -1.
    constexpr int values[4] = {CHORD_ABSENT, -1, 0, 1}; // N, F, Z, S
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) {
                if (!(rule.ninth & (1u << a)) || !(rule.eleventh & (1u << b)) || !(rule.thirteenth & (1u << c)))
                    continue;
                ChordMask ext;
                ext.setField(FIELD_NINTH, values[a]);
                ext.setField(FIELD_ELEVENTH, values[b]);
                ext.setField(FIELD_THIRTEENTH, values[c]);
                // The whole combination is built before this test, because except names complete
                // sets of extensions.
                if (listHolds(rule.except, ext))
                    continue;
                count += addRootReading(g, type, ext, rule.missing);
            }
    return count;
}

// Consumes the digits it reads from the caller's view, which is what moves the loop over the
// bracketed classes forward. Text without a digit stops the build, so that loop cannot stall on a
// stray character.
constexpr int parseNumber(std::string_view& s)
{
    s = trim(s);
    int v = 0;
    bool any = false;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        v = v * 10 + (s.front() - '0');
        s.remove_prefix(1);
        any = true;
    }
    if (!any)
        badReading("number expected");
    return v;
}

// Reads items such as "[0 3 8] 8: major": the classes become bits 0, 3 and 8, the number after the
// bracket is the root offset, and the entry at index 132 gets root 8 and bass 4. Returns the
// number of items for the count check.
constexpr int addOtherRoots(Generated& g, std::string_view text)
{
    int count = 0;
    while (!trim(text).empty()) {
        const std::size_t end = text.find(';');
        std::string_view item = trim(text.substr(0, end));
        // The view moves past the semicolon before the item is parsed. The blank left after the
        // final semicolon trims to nothing and ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (item.empty() || item.front() != '[')
            badReading("'[' expected");
        item.remove_prefix(1);
        unsigned classes = 0;
        while (!trim(item).empty() && trim(item).front() != ']')
            classes |= 1u << parseNumber(item);
        item = trim(item);
        item.remove_prefix(1); // ']'
        const int root = parseNumber(item);
        // The range test comes first so that the shift stays within the 12 classes. A root that is
        // not held cannot be expressed in this notation.
        if (root > 11 || !(classes & (1u << root)))
            badReading("the root must be a held class");
        item = trim(item);
        if (item.empty() || item.front() != ':')
            badReading("':' expected");
        item = trim(item.substr(1));
        // The first space separates the type from its extensions, so "7 b9 11" splits into "7" and
        // "b9 11". Without a space the reading is the bare type.
        const std::size_t space = item.find(' ');
        const ChordMask type = typeOf(item.substr(0, space));
        const ChordMask ext = space == std::string_view::npos ? CHORD_NONE : extensionsOf(item.substr(space));
        assign(g, classes, root, type | ext);
        ++count;
    }
    return count;
}

constexpr Generated generate()
{
    Generated g;
    // Sets that get no reading keep this value. With root 0, findChordRoot then reports the lowest
    // note's own class as the root.
    for (Chord& e : g.entries)
        e = Chord{0, 0, CHORD_NONE};
    for (const RootRule& r : kComplete)
        g.complete += addRule(g, r);
    for (const RootRule& r : kIncomplete)
        g.incomplete += addRule(g, r);
    g.otherRoots = addOtherRoots(g, kOtherRoots);
    return g;
}

// Declaring the result constexpr forces the whole generation into compilation; without it the
// badReading calls could run as ordinary empty functions.
constexpr Generated kGenerated = generate();
// Since no set can be assigned twice, these counts equal the entries filled: 261 + 84 + 120 = 465
// of 2048. Adding or removing a reading means changing the matching constant in the header too.
static_assert(kGenerated.complete == ChordLookupTable::kRootPositionEntries);
static_assert(kGenerated.incomplete == ChordLookupTable::kIncompleteEntries);
static_assert(kGenerated.otherRoots == ChordLookupTable::kOtherRootEntries);

} // namespace

const Chord* ChordLookupTable::getEntries() { return kGenerated.entries.data(); }

} // namespace OMVELA
