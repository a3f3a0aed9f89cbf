// The project file: golden text, round trips, the colour step, the lenient
// reader's accepted forms and its error messages with their positions.
#include "zinvo/engine/project_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zinvo {
namespace {

// A project that uses every record, every optional value both present and
// absent, every Param and Generator shape, escapes and both float widths.
Project rich_project() {
  // The two golden files are compared byte for byte with text made from this project, so a change
  // to any value here has to be made in both of them as well.
  Project p;
  p.name = "Rich \"demo\"\tproject \xc3\xa9";
  p.settings = {1280, 720, 30000, 1001};
  // The highest id used below is 8, so 9 is the next free one. Media and tracks both use 1 to 3,
  // and the clips use 4 to 8.
  p.next_id = 9;

  Media cam;
  cam.id = 1;
  cam.name = "cam.mp4";
  cam.source = "/home/u/Videos/cam.mp4";
  cam.cache = "/home/u/.local/share/Zinvo/media/cam.znv";
  cam.video = VideoMeta{1920, 1080, 30000, 1001, 1800, 10};
  cam.audio = AudioMeta{2880000};
  cam.duration = 60.06;
  // Sound without picture: video stays unset here, and audio stays unset on the still below, so
  // both optional records are written in their absent form too.
  Media voice;
  voice.id = 2;
  voice.name = "voice.wav";
  voice.source = "voice.wav";
  voice.cache = "voice.znv";
  voice.audio = AudioMeta{96000};
  voice.duration = 2.0;
  Media still;
  still.id = 3;
  still.name = "still.png";
  still.source = "still.png";
  still.cache = "still.znv";
  still.video = VideoMeta{640, 480, 30, 1, 1, 8};
  still.duration = 86400.0;
  still.is_image = true;
  p.media = {cam, voice, still};

  Track v1{1, TrackKind::Video, "V1", {}, false, false, false};
  // Between them V2 and A1 set each of the three flags, and no flag has the same value on every
  // track. Two flags swapped by the reader or writer would therefore show up.
  Track v2{2, TrackKind::Video, "V2", {}, false, true, true};
  Track a1{3, TrackKind::Audio, "A1", {}, true, false, false};

  Clip video;
  video.id = 5;
  video.media = 1;
  video.start = 0;
  video.len = 120;
  video.src_in = 12.5;
  video.link = 6;
  video.props.opacity = 0.75f;
  video.props.x = -12.25f;
  video.props.scale = 1.5f;
  // This value and the 1e13 in the blur's list are small and large enough to raise the question of
  // exponent notation, which the golden text then fixes.
  video.props.rotation = 1e-7f;
  video.props.fade_in = 10;
  // The file format does not reject a negative fade, and it has to come back unchanged.
  video.props.fade_out = -3;
  // This field is a double. Passed through a float, 1.0000001 would come back as roughly
  // 1.00000012, and the round trip would fail.
  video.speed = 1.0000001;
  video.color = 4;
  video.dissolve = 15;
  video.trans = {TransitionKind::Dissolve, TransitionKind::WipeLeft};
  Effect blur;
  blur.kind = FxKind::Blur;
  blur.p = {4.0f, 0.35f, 0.0f, 0.0f, 0.0f, 1e13f};
  Effect key;
  key.kind = FxKind::ChromaKey;
  key.on = false;
  key.p = {0.4f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
  key.color = {0.0f, 1.0f, 0.0f};
  video.effects = {blur, key};
  // Three parameter shapes in one list: a plain name, an effect kind with an index, and an
  // animation without keys. The second one also has a key before the clip's start.
  video.anims = {Anim{Param::x(), {Key{0, -100.0f, Ease::InOut}, Key{30, 0.0f, Ease::Hold}}},
                 Anim{Param::effect(FxKind::Blur, 2), {Key{-5, 1.5e-7f, Ease::Out}}},
                 Anim{Param::opacity(), {}}};
  video.anim_in = {AnimKind::SlideLeft, 12};
  video.anim_out = {AnimKind::Typewriter, 0};
  video.anim_loop = {LoopKind::Pulse, 1.5f};

  Clip title;
  title.id = 7;
  title.start = 130;
  title.len = 60;
  title.trans = {};
  Title t;
  // The text mixes a line break, a tab, quotes, a backslash, a raw control byte and a two-byte
  // character. The space after \x01 is needed, because c, a and f are hex digits and would
  // otherwise become part of the escape.
  t.text = "Line one\nTab\there \"quoted\" back\\slash \x01 caf\xc3\xa9";
  t.highlight = std::pair<std::size_t, std::size_t>{2, 5};
  t.raw = "raw / text";
  title.gen = Generator{t};

  Clip colour;
  colour.id = 8;
  colour.start = 200;
  colour.len = 10;
  colour.enabled = false;
  colour.gen = Generator{Rgb{1.0f, 0.5f, 0.0f}};
  v1.clips = {video, title, colour};

  Clip gradient;
  gradient.id = 4;
  // Clips may start before frame 0 in the file, although move_clips refuses to put them there.
  gradient.start = -20;
  gradient.len = 40;
  gradient.trans = {};
  gradient.gen = Generator{Gradient{{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 90.0f}};
  v2.clips = {gradient};

  Clip audio;
  audio.id = 6;
  audio.media = 1;
  audio.len = 120;
  audio.src_in = 12.5;
  // Points back at clip 5, whose link names this clip, so the pair is consistent in both
  // directions.
  audio.link = 5;
  audio.props.volume = 0.5f;
  audio.props.pan = -1.0f;
  audio.anims = {Anim{Param::volume(), {Key{0, 0.0f, Ease::Linear}, Key{10, 1.0f, Ease::In}}}};
  a1.clips = {audio};

  // The list copies the tracks, so their clips have to be complete by this point. Later changes to
  // v1, v2 or a1 would not reach the project.
  p.tracks = {v1, v2, a1};
  p.markers = {Marker{0, 0, ""}, Marker{90, 3, "Chorus \xe2\x99\xaa"}};
  return p;
}

// Binary mode keeps the bytes as they are, with no line-end translation, since the result is
// compared byte for byte. A file that cannot be opened yields an empty string and no error, so
// callers have to tell that case apart.
std::string data_file(const char* name) {
  std::ifstream in(std::string(ZINVO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(ProjectFileWrite, GoldenTextOfEveryRecordAndVariant) {
  auto text = project_to_json(rich_project());
  ASSERT_TRUE(text.has_value()) << text.error();
  const std::string golden = data_file("rich_project.zinvo");
  // Stops with a clear failure when the golden file is missing, before the comparison prints the
  // entire text as a difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(*text, golden);
  // The document ends with its closing brace, with no line break after it. A tool that adds a
  // final newline to the golden file would break the comparison above.
  EXPECT_NE(text->back(), '\n');
  EXPECT_EQ(text->find('\r'), std::string::npos);
  EXPECT_EQ(text->find(" \n"), std::string::npos);  // no trailing spaces
}

TEST(ProjectFileWrite, EmptyProject) {
  // Only the name is set, so the expected text also pins the defaults: 1920 by 1080 at 30/1 and a
  // first id of 1. Empty lists are written as a bare pair of brackets with no line break inside.
  Project p;
  p.name = "Empty";
  auto text = project_to_json(p);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"Empty\",\n"
            "  \"settings\": {\n"
            "    \"width\": 1920,\n"
            "    \"height\": 1080,\n"
            "    \"fps_num\": 30,\n"
            "    \"fps_den\": 1\n"
            "  },\n"
            "  \"media\": [],\n"
            "  \"tracks\": [],\n"
            "  \"next_id\": 1,\n"
            "  \"markers\": []\n"
            "}");
}

TEST(ProjectFileWrite, FxParamTakesSixLines) {
  Project p = rich_project();
  auto text = project_to_json(p);
  ASSERT_TRUE(text.has_value());
  // The anim list sits at level 6 (document, tracks, track, clips, clip,
  // anims), so the members of an Anim are at level 7: 14 spaces.
  const std::string want =
      "              \"p\": {\n"
      "                \"Fx\": [\n"
      "                  \"Blur\",\n"
      "                  2\n"
      "                ]\n"
      "              },\n"
      "              \"keys\": [";
  // Indentation is two spaces a level, so the list under Fx opens at 16 and its two elements stand
  // at 18. The search string includes the start of the next member, which makes sure the block
  // ends where it should.
  EXPECT_NE(text->find(want), std::string::npos);
}

TEST(ProjectFileWrite, SameProjectSameText) {
  // The two projects are built separately, so the text may depend only on their values and not on
  // addresses or on anything left over from an earlier write.
  EXPECT_EQ(project_to_json(rich_project()), project_to_json(rich_project()));
}

TEST(ProjectFileWrite, InvalidUtf8IsAnErrorNeverAnEmptyText) {
  Project p = rich_project();
  // The byte 0xff cannot occur anywhere in UTF-8. Paths and ordinary text are reported with
  // different messages, so each kind is tried on its own.
  p.media[1].cache = std::filesystem::path("bad\xff.znv");
  auto r = project_to_json(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");

  // Starting again from an undamaged project makes sure the next error comes from the new fault
  // and not from the path above.
  p = rich_project();
  // Clip 1 on the first track is the title. Its text now ends with the first byte of a two-byte
  // character whose second byte is absent.
  std::get<Title>(p.tracks.edit(0).clips.edit(1).gen->value).text = "caf\xc3";
  r = project_to_json(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "text contains invalid UTF-8 characters");

  p = rich_project();
  p.markers[1].name = "\xed\xa0\x80";  // an encoded surrogate
  EXPECT_FALSE(project_to_json(p).has_value());
}

// ---------------------------------------------------------------------------
// Round trips and the colour step
// ---------------------------------------------------------------------------

TEST(ProjectFileRoundTrip, WriteReadWriteGivesTheSameBytesAndProject) {
  const Project p = rich_project();
  auto first = project_to_json(p);
  ASSERT_TRUE(first.has_value());
  auto read = project_from_json(*first);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Comparing the projects catches a field that gets lost or altered, while comparing the bytes at
  // the end catches text that reads back equal but is formatted differently the second time.
  EXPECT_EQ(*read, p);
  auto second = project_to_json(*read);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
}

TEST(ProjectFileRoundTrip, ExtremeNumbers) {
  Project p = rich_project();
  Clip& c = p.tracks.edit(0).clips.edit(0);
  // A clip at the limits a file may hold: from -2^53, 2^53 frames long.
  c.start = -(std::int64_t{1} << 53);
  c.len = std::int64_t{1} << 53;
  // The smallest positive double, followed by the largest finite one. Both survive only if the
  // writer emits enough digits and the reader does not round them to 0 or infinity.
  c.src_in = 5e-324;
  c.speed = 1.7976931348623157e308;
  c.props.x = std::numeric_limits<float>::max();
  c.props.y = -std::numeric_limits<float>::denorm_min();
  c.props.rotation = -0.0f;
  // A double holds integers exactly only up to 2^53, so this value would change if the reader sent
  // whole numbers through floating point.
  p.media[0].video->frames = std::numeric_limits<std::uint64_t>::max();
  p.next_id = std::numeric_limits<std::uint32_t>::max();
  auto text = project_to_json(p);
  ASSERT_TRUE(text.has_value());
  auto read = project_from_json(*text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, p);
  // -0.0 and 0.0 compare equal, so the project comparison above would not notice a lost minus
  // sign. The sign bit has to be checked by itself.
  EXPECT_TRUE(std::signbit(read->tracks[0].clips[0].props.rotation));
  EXPECT_EQ(project_to_json(*read), text);
}

// The writer refuses the clips the reader would refuse, so that no saved
// file fails to open.
TEST(ProjectFileRoundTrip, ClipsBeyondTheFrameLimitAreNotWritten) {
  constexpr std::int64_t L = kFrameLimit;
  // In order: a start above the limit, an end one frame above it (L - 300 + 301), a length above
  // it, a start below the negative limit, and a negative length that puts the end at -L - 1.
  // Start, length and end are thus tested separately.
  const Span cases[] = {{L + 1, 1}, {L - 300, 301}, {0, L + 1}, {-L - 1, 5}, {-L, -1}};
  for (const auto& [start, len] : cases) {
    SCOPED_TRACE(start);
    Project p = rich_project();
    Clip& c = p.tracks.edit(0).clips.edit(0);
    c.start = start;
    c.len = len;
    auto text = project_to_json(p);
    ASSERT_FALSE(text);
    // The id in the message is that of the first clip on the first track, 5, so a user can tell
    // which clip keeps the project from being saved.
    EXPECT_EQ(text.error(), "clip " + std::to_string(c.id) + " out of range");
  }
}

TEST(ProjectFileRoundTrip, ColourStepMovesOldPropsIntoEffects) {
  Project p = rich_project();
  Clip& c = p.tracks.edit(0).clips.edit(0);
  // Brightness and saturation belong to two different effects, so this clip gains two. The audio
  // clip below changes contrast alone and gains one.
  c.props.brightness = 0.1f;
  c.props.saturation = 1.2f;
  Clip& only_contrast = p.tracks.edit(2).clips.edit(0);
  only_contrast.props.contrast = 1.3f;
  auto text = project_to_json(p);
  ASSERT_TRUE(text.has_value());
  const std::string golden = data_file("colour_step.zinvo");
  EXPECT_EQ(*text, golden);

  auto read = project_from_json(*text);
  ASSERT_TRUE(read.has_value()) << read.error();
  const Clip& rc = read->tracks[0].clips[0];
  // The two effects that were there keep their places at the front, and the new ones go behind
  // them. Contrast was not changed, so it enters the first new effect as its neutral 1.
  ASSERT_EQ(rc.effects.size(), 4u);
  EXPECT_EQ(rc.effects[0], c.effects[0]);
  EXPECT_EQ(rc.effects[1], c.effects[1]);
  EXPECT_EQ(rc.effects[2], (Effect{FxKind::BrightnessContrast, true, {0.1f, 1, 0, 0, 0, 0}, {}}));
  EXPECT_EQ(rc.effects[3], (Effect{FxKind::HueSaturation, true, {0, 1.2f, 0, 0, 0, 0}, {}}));
  // After the move the old fields must be neutral, 0 for brightness and 1 for the other two. If
  // they kept their values, the correction would be there twice, and the next read would add the
  // effects again.
  ClipProps neutral = c.props;
  neutral.brightness = 0.0f;
  neutral.contrast = 1.0f;
  neutral.saturation = 1.0f;
  EXPECT_EQ(rc.props, neutral);
  const Clip& ra = read->tracks[2].clips[0];
  // Saturation is still neutral on this clip, so no HueSaturation effect is added for it.
  ASSERT_EQ(ra.effects.size(), 1u);
  EXPECT_EQ(ra.effects[0],
            (Effect{FxKind::BrightnessContrast, true, {0.0f, 1.3f, 0, 0, 0, 0}, {}}));
  // Every other clip is untouched.
  EXPECT_EQ(read->tracks[1], p.tracks[1]);
  EXPECT_EQ(read->tracks[0].clips[1], p.tracks[0].clips[1]);
  // Once moved, the project writes and reads back to itself.
  auto again = project_to_json(*read);
  ASSERT_TRUE(again.has_value());
  // The effects are in place and the old fields neutral, so a second pass finds nothing to move
  // and must not append anything more.
  EXPECT_EQ(project_from_json(*again), *read);
}

// ---------------------------------------------------------------------------
// Reading: accepted forms
// ---------------------------------------------------------------------------

const std::string kPrefix =
    R"({"name":"p","settings":[1,1,1,1],"media":[],"tracks":[{"id":1,"kind":"Video","name":"V1","clips":[)";
const std::string kSuffix = R"(],"mute":false,"lock":false,"hide":false}],"next_id":2})";

// The clip text goes in unchecked, so it may be an object, an array, a bare number or broken JSON.
std::string doc_with_clip(const std::string& clip) { return kPrefix + clip + kSuffix; }

// The link is left out because it is optional in an object, while the keys here have to be there.
// No square bracket occurs in this text, which matters to the recursion case in the table below.
const std::string kClipHead = R"("id":1,"media":0,"start":0,"len":5,"src_in":0,"props":{})";

// A clip object with the required keys and `more` members.
std::string clip_with(const std::string& more) {
  // The comma is added only if something follows it, since a trailing comma would make the object
  // invalid.
  return "{" + kClipHead + (more.empty() ? "" : "," + more) + "}";
}

Clip read_clip_text(const std::string& clip) {
  auto p = project_from_json(doc_with_clip(clip));
  // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
  // that returns a Clip. On failure the error text is printed, and the line below hands back a
  // default clip, so the caller's checks run without indexing into an empty list.
  EXPECT_TRUE(p.has_value()) << clip << " -> " << (p ? "" : p.error());
  if (!p || p->tracks.empty() || p->tracks[0].clips.empty()) return {};
  return p->tracks[0].clips[0];
}

TEST(ProjectFileRead, ClipArrayOfSevenTakesTheDefaults) {
  // The array form gives the fields by position: id, media, start, length, source position, link
  // and props. Those seven are the minimum, and six is an error in the table below. Whatever comes
  // after them may be left off and takes its default.
  const Clip c = read_clip_text("[3, 0, 10, 5, 2.5, null, {}]");
  EXPECT_EQ(c.id, 3u);
  EXPECT_EQ(c.start, 10);
  EXPECT_EQ(c.src_in, 2.5);
  EXPECT_FALSE(c.link.has_value());
  EXPECT_EQ(c.speed, 1.0);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.color, 0);
  EXPECT_EQ(c.dissolve, 0);
  EXPECT_TRUE(c.trans.empty());
  EXPECT_TRUE(c.effects.empty());
  EXPECT_TRUE(c.anims.empty());
  EXPECT_EQ(c.anim_in, ClipAnim{});
  EXPECT_EQ(c.anim_loop, (LoopAnim{LoopKind::None, 0.0f}));
  EXPECT_FALSE(c.gen.has_value());
  EXPECT_EQ(c.props, ClipProps{});
  // Props may be an empty array as well as an empty object, with the same defaults.
  EXPECT_EQ(read_clip_text("[3, 0, 10, 5, 2.5, null, []]").props, ClipProps{});
}

TEST(ProjectFileRead, EffectsKeysAndParams) {
  // Objects and arrays are mixed at each level, since either form is accepted wherever a record
  // stands. A parameter without data may be its bare name or an object with the name and null.
  Clip c = read_clip_text(clip_with(
      R"("effects":[{"kind":"Blur","p":[4,0,0,0,0,0],"name":"x"},["Vignette",false,[0.5,0.2,0,0,0,0]]],)"
      R"("anims":[{"p":"Scale","keys":[{"t":30,"v":1},[10,0.5]]},{"p":{"Scale":null},"keys":[]},)"
      R"({"p":{"Fx":["Glow",1]},"keys":[[0,2,"Hold"]]},["X",[]]],)"
      R"("anim_in":{"kind":"Pop","len":3},"anim_out":["Fade",2],"anim_loop":{"kind":"Pulse","speed":1.5})"));
  ASSERT_EQ(c.effects.size(), 2u);
  // The object gave neither an on flag nor a colour, so the effect is switched on and black, and
  // the unknown key name left no trace.
  EXPECT_EQ(c.effects[0], (Effect{FxKind::Blur, true, {4, 0, 0, 0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(c.effects[1], (Effect{FxKind::Vignette, false, {0.5f, 0.2f, 0, 0, 0, 0}, {0, 0, 0}}));
  ASSERT_EQ(c.anims.size(), 4u);
  EXPECT_EQ(c.anims[0].p, Param::scale());
  // Keys stay in file order, unsorted.
  ASSERT_EQ(c.anims[0].keys.size(), 2u);
  EXPECT_EQ(c.anims[0].keys[0], (Key{30, 1.0f, Ease::Linear}));
  EXPECT_EQ(c.anims[0].keys[1], (Key{10, 0.5f, Ease::Linear}));
  EXPECT_EQ(c.anims[1].p, Param::scale());
  EXPECT_EQ(c.anims[2].p, Param::effect(FxKind::Glow, 1));
  EXPECT_EQ(c.anims[2].keys[0].ease, Ease::Hold);
  EXPECT_EQ(c.anims[3].p, Param::x());
  EXPECT_TRUE(c.anims[3].keys.empty());
  EXPECT_EQ(c.anim_in, (ClipAnim{AnimKind::Pop, 3}));
  EXPECT_EQ(c.anim_out, (ClipAnim{AnimKind::Fade, 2}));
  EXPECT_EQ(c.anim_loop, (LoopAnim{LoopKind::Pulse, 1.5f}));
}

TEST(ProjectFileRead, TransitionsOneOrMany) {
  using TK = TransitionKind;
  // A lone transition becomes a list of one, both as a bare name and as an object holding null.
  // Repeated entries are kept, and the last case has no member at all, which reads as an empty
  // list.
  const std::pair<const char*, std::vector<TK>> cases[] = {
      {R"("trans":"Dissolve")", {TK::Dissolve}},
      {R"("trans":["Dissolve","Iris"])", {TK::Dissolve, TK::Iris}},
      {R"("trans":{"Dissolve":null})", {TK::Dissolve}},
      {R"("trans":["Iris","Iris"])", {TK::Iris, TK::Iris}},
      {R"("trans":[{"Whip":null},"Clock"])", {TK::Whip, TK::Clock}},
      {R"("trans":[])", {}},
      {"", {}},
  };
  for (const auto& [member, want] : cases) EXPECT_EQ(read_clip_text(clip_with(member)).trans, want) << member;
}

TEST(ProjectFileRead, GeneratorsAndTitles) {
  // An explicit null means no generator, the same as leaving the key out. An empty title is a
  // different thing: it is a generator whose fields have their defaults.
  EXPECT_FALSE(read_clip_text(clip_with(R"("gen":null)")).gen.has_value());
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Color":[1,0.5,0]})")).gen,
            (Generator{Rgb{1, 0.5f, 0}}));
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Title":{}})")).gen, Generator{Title{}});
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Title":[]})")).gen, Generator{Title{}});
  Title hello;
  hello.text = "Hello";
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Title":["Hello"]})")).gen, Generator{hello});
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Title":{"text":"Hello","highlight":null}})")).gen,
            Generator{hello});
  Title lit;
  lit.highlight = std::pair<std::size_t, std::size_t>{2, 5};
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Title":{"highlight":[2,5]}})")).gen,
            Generator{lit});
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Gradient":[[1,0,0],[0,0,1],90]})")).gen,
            (Generator{Gradient{{1, 0, 0}, {0, 0, 1}, 90}}));
  // The members stand in reverse order to show that an object is read by key, while the array
  // above is read by position.
  EXPECT_EQ(read_clip_text(clip_with(R"("gen":{"Gradient":{"angle":5,"b":[0,0,1],"a":[1,0,0]}})")).gen,
            (Generator{Gradient{{1, 0, 0}, {0, 0, 1}, 5}}));
}

TEST(ProjectFileRead, UnknownKeysAreSkipped) {
  const Clip c = read_clip_text(clip_with(R"("note":[1,{"x":2}],"ID":7,"gen":null)"));
  // Key names are case-sensitive, so ID is an unknown key, and its 7 must not replace the id of 1.
  EXPECT_EQ(c.id, 1u);
  // A deep unknown value costs no stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The limit on nesting that the error table tests for transitions does not apply to a value that
  // is merely skipped: 100,000 open brackets go through here.
  EXPECT_EQ(read_clip_text(clip_with("\"junk\":" + deep)).id, 1u);
}

TEST(ProjectFileRead, DocumentLevelDefaultsAndForms) {
  // The keys come in an unusual order, an unknown one is mixed in, and blank space and line ends
  // follow the closing brace. The second media entry is an array of seven, without the last field,
  // is_image.
  auto p = project_from_json(
      R"({"tracks":[{"id":1,"kind":{"Audio":null},"name":"A1","clips":[],"mute":true,"lock":false,"hide":false}],)"
      R"("media":[{"id":1,"name":"n","source":"s","cache":"c","duration":5},)"
      R"([2,"m","s2","c2",[1,2,3,4,5,6],{"frames":7},1.5]],)"
      R"("settings":[1920,1080,25,1],"name":"x","next_id":4,"markers":[{"at":5},[6]],"extra":{}})"
      "\n  \r\n");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->tracks[0].kind, TrackKind::Audio);
  // The file has the whole number 5, which is accepted where a floating-point value is expected.
  // The opposite does not hold: 1920.0 for an integer is an error.
  EXPECT_EQ(p->media[0].duration, 5.0);
  EXPECT_FALSE(p->media[0].video.has_value());
  EXPECT_FALSE(p->media[0].audio.has_value());
  EXPECT_FALSE(p->media[0].is_image);
  EXPECT_EQ(p->media[1].video, (VideoMeta{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p->media[1].audio, AudioMeta{7});
  EXPECT_EQ(p->settings, (Settings{1920, 1080, 25, 1}));
  EXPECT_EQ(p->markers, (std::vector<Marker>{{5, 0, ""}, {6, 0, ""}}));
  auto no_markers =
      project_from_json(R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[],"next_id":4})");
  ASSERT_TRUE(no_markers.has_value());
  EXPECT_TRUE(no_markers->markers.empty());
  // The document itself may be an array: name, settings, media, tracks and next id. The markers
  // come last and may be left off.
  auto array_doc = project_from_json(R"(["x",[1,1,1,1],[],[],4])");
  ASSERT_TRUE(array_doc.has_value());
  EXPECT_EQ(array_doc->next_id, 4u);
}

// ---------------------------------------------------------------------------
// Reading: errors
// ---------------------------------------------------------------------------

TEST(ProjectFileRead, WholeDocumentErrors) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string names23 = json::expected_names(kFxKindNames);
  // Columns count bytes from 1 and name the last byte read when the fault was noticed. In
  // {"name":7} that is the 7, the ninth byte. A missing field is noticed at the closing brace, and
  // a surplus array element at that element. Empty input has read nothing and reports column 0. A
  // byte order mark is not skipped.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xef\xbb\xbf{\"name\":\"x\"}", "expected value at line 1 column 1"},
      {"{\n  \"name\": \"p\",\n  \"settings\": [1920, 1080, 30, 1],\n  \"media\": [],\n"
       "  \"tracks\": []\n}",
       "missing field `next_id` at line 6 column 1"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[],"next_id":4} x)",
       "trailing characters at line 1 column 70"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[],"next_id":4}{})",
       "trailing characters at line 1 column 69"},
      {R"({"name":"x","settings":{"width":1920.0,"height":1,"fps_num":1,"fps_den":1}})",
       "invalid type: floating point `1920.0`, expected u32 at line 1 column 38"},
      {R"({"name":"x","settings":{"width":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 34"},
      {R"({"name":"x","settings":{"width":1,"width":1}})",
       "duplicate field `width` at line 1 column 41"},
      {R"({"name":"x","settings":[1,1,1,1,9]})", "trailing characters at line 1 column 33"},
      {R"({"name":"x","settings":[1,1,1]})",
       "invalid length 3, expected struct Settings with 4 elements at line 1 column 30"},
      {R"({"name":"x","settings":5})",
       "invalid type: integer `5`, expected struct Settings at line 1 column 24"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"name":"x","settings":[1,1,1,1],"media":{})",
       "invalid type: map, expected a sequence at line 1 column 42"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[[1,"n","s","c",null,null]])",
       "invalid length 6, expected struct Media with 8 elements at line 1 column 67"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[[1,"n",5]])",
       "invalid type: integer `5`, expected path string at line 1 column 50"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[[1,"n","s","c",[1,1,1,1,1,256]]])",
       "invalid value: integer `256`, expected u8 at line 1 column 71"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[[1,"n","s","c",null,{}]])",
       "missing field `frames` at line 1 column 64"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[[1,"n","s","c",null,null,null]])",
       "invalid type: null, expected f64 at line 1 column 71"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[[1,"Text"]])",
       "unknown variant `Text`, expected `Video` or `Audio` at line 1 column 63"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[[1,"Video","V",[],0]])",
       "invalid type: integer `0`, expected a boolean at line 1 column 73"},
      {R"({"name":"x","settings":[1,1,1,1],"media":[],"tracks":[],"next_id":4,"markers":[{}]})",
       "missing field `at` at line 1 column 81"},
      // Truncated documents.
      {R"({"name":"x","settings":[1,1)", "EOF while parsing a list at line 1 column 27"},
      {R"({"name":"x")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"x)", "EOF while parsing a string at line 1 column 10"},
      {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = project_from_json(c.text);
    // Printing the input identifies the case, as the cases carry no names.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
  }
}

// Errors inside a clip: `anchor` is the shortest text of the clip ending at the
// byte the position names (searched from the clip's start).
struct ClipCase {
  // The message is stored without its position, which the test adds from the anchor. A change to
  // the surrounding document then needs no new column numbers.
  std::string clip;
  std::string message;
  std::string anchor;
};

// Google Test finds this function by its name and the argument type and uses it to show the
// parameter. Without it a failing case would be listed as raw bytes instead of its clip text.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.clip; }

class ProjectFileClipError : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ProjectFileClipError, MessageAndPosition) {
  const ClipCase& c = GetParam();
  const std::string doc = doc_with_clip(c.clip);
  // The search starts after the prefix, because short anchors such as a brace or a digit also
  // occur there. The first match counts, so an anchor has to be long enough to skip earlier
  // look-alikes: "id":1,"id" is needed to reach the second id.
  const std::size_t at = doc.find(c.anchor, kPrefix.size());
  // An anchor with a typing mistake would otherwise give a meaningless column and look like a
  // reader error.
  ASSERT_NE(at, std::string::npos) << c.anchor;
  auto r = project_from_json(doc);
  ASSERT_FALSE(r.has_value());
  // The offset counts from 0, so adding the anchor's length gives the column, counted from 1, of
  // its last byte. For the clip 5 the anchor starts right behind the prefix, and the column is the
  // prefix length plus 1.
  EXPECT_EQ(r.error(), c.message + " at line 1 column " + std::to_string(at + c.anchor.size()));
}

// This list is built from the table of kinds, so a new effect does not need an edit here. The
// short lists, such as those for easing and generators, are written out in the cases and do need
// one.
const std::string kFxNames = json::expected_names(kFxKindNames);
const std::string kLoopNames = json::expected_names(kLoopKindNames);
// A transition value that is sound JSON but has the wrong shape or an unknown name gets this one
// message, at the end of the value, whichever form it was meant to be. Broken JSON is reported as
// such, at the broken byte.
const std::string kOneOrMany = "data did not match any variant of untagged enum OneOrMany";

// Range errors come at the clip's closing bracket, since start and length must both be known:
// 9007199254740988 + 5 is 2^53 + 1, one frame too far. The start 9223372036854775707 plus 100 just
// fits in 64 bits but is far beyond the limit. For the recursion case, five levels are already
// open (document, tracks, track, clips, clip), so the 123rd bracket opens level 128, where reading
// stops.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectFileClipError,
    ::testing::Values(
        // Clip records.
        ClipCase{R"({"start":0,"len":5})", "missing field `id`", "}"},
        ClipCase{R"({"id":1,"media":0,"start":0,"len":5,"src_in":0})", "missing field `props`", "}"},
        ClipCase{R"({"ID":1,"media":0,"start":0,"len":5,"src_in":0,"props":{}})",
                 "missing field `id`", "}}"},
        ClipCase{R"([1,0,0,5,0,null])", "invalid length 6, expected struct Clip with 18 elements",
                 "]"},
        ClipCase{R"([1,0,0,5,0,null,{},1,true,0,0,[],[],[],["None",0],["None",0],["None",0],null,7])",
                 "trailing characters", "null,7"},
        ClipCase{R"(5)", "invalid type: integer `5`, expected struct Clip", "5"},
        ClipCase{R"({"id":1,"id":2})", "duplicate field `id`", R"("id":1,"id")"},
        ClipCase{R"([1,0,0,5,0,null,{"opacity":null}])", "invalid type: null, expected f32",
                 R"("opacity":null)"},
        ClipCase{R"([1,0,0,5,0,null,{"x":1e39}])",
                 "invalid value: floating point `1e+39`, expected a finite f32", "1e39"},
        ClipCase{R"([1,0,0,5,0,null,{},null])", "invalid type: null, expected f64", "},null"},
        ClipCase{R"([1,0,0,5,1.5,7.5,{}])",
                 "invalid type: floating point `7.5`, expected u32", "7.5"},
        ClipCase{R"({"id":1,"media":0,"start":0,"len":5,"src_in":0,"props":{},"props":{}})",
                 "duplicate field `props`", R"({},"props")"},
        // Positions and lengths beyond 2^53 frames either way, or an end there.
        ClipCase{R"([7,0,9007199254740993,0,0,null,{}])", "clip 7 out of range", "}]"},
        ClipCase{R"([7,0,-9007199254740993,5,0,null,{}])", "clip 7 out of range", "}]"},
        ClipCase{R"([7,0,0,9007199254740993,0,null,{}])", "clip 7 out of range", "}]"},
        ClipCase{R"([7,0,0,-9007199254740993,0,null,{}])", "clip 7 out of range", "}]"},
        ClipCase{R"([7,0,9007199254740988,5,0,null,{}])", "clip 7 out of range", "}]"},
        ClipCase{R"({"id":9,"media":0,"start":9223372036854775707,"len":100,"src_in":0,"props":{}})",
                 "clip 9 out of range", "{}}"},
        // Effects.
        ClipCase{clip_with(R"("effects":[["Vignette"]])"),
                 "invalid length 2, expected struct Effect with 4 elements", "\"]"},
        ClipCase{clip_with(R"("effects":[{"kind":"Blur","p":[1,2,3,4,5]}])"),
                 "invalid length 5, expected an array of length 6", "5]"},
        ClipCase{clip_with(R"("effects":[{"kind":"Blur","p":[1,2,3,4,5,6,7]}])"),
                 "trailing characters", "6,7"},
        ClipCase{clip_with(R"("effects":[{"kind":"Blur","kind":"Glow"}])"),
                 "duplicate field `kind`", R"(,"kind")"},
        ClipCase{clip_with(R"("effects":[{"kind":"blur","p":[0,0,0,0,0,0]}])"),
                 "unknown variant `blur`, expected " + kFxNames, "\"blur\""},
        ClipCase{clip_with(R"("effects":[{"on":true}])"), "missing field `kind`", "true}"},
        ClipCase{clip_with(R"("effects":{})"), "invalid type: map, expected a sequence",
                 "effects\":{"},
        ClipCase{clip_with(R"("effects":[7])"), "invalid type: integer `7`, expected struct Effect",
                 "7"},
        ClipCase{clip_with(R"("effects":[{"kind":"Blur","p":7}])"),
                 "invalid type: integer `7`, expected an array of length 6", "7"},
        ClipCase{clip_with(R"("effects":[{"kind":"Blur","p":[0,0,0,0,0,0],"color":[1,1]}])"),
                 "invalid length 2, expected an array of length 3", "1]"},
        // Animations and params.
        ClipCase{clip_with(R"("anims":[{"keys":[]}])"), "missing field `p`", "[]}"},
        ClipCase{clip_with(R"("anims":[{"p":"Fx","keys":[]}])"),
                 "invalid type: unit variant, expected tuple variant", "\"Fx\""},
        ClipCase{clip_with(R"("anims":[{"p":{"Fx":["Glow"]},"keys":[]}])"),
                 "invalid length 1, expected tuple variant Param::Fx with 2 elements", "\"]"},
        ClipCase{clip_with(R"("anims":[{"p":{"Fx":["Glow",1,2]},"keys":[]}])"),
                 "trailing characters", "1,2"},
        ClipCase{clip_with(R"("anims":[{"p":{"Fx":3},"keys":[]}])"),
                 "invalid type: integer `3`, expected tuple variant Param::Fx", "3"},
        ClipCase{clip_with(R"("anims":[{"p":{"Fx":["Glow",256]},"keys":[]}])"),
                 "invalid value: integer `256`, expected u8", "256"},
        ClipCase{clip_with(R"("anims":[{"p":"Z","keys":[]}])"),
                 "unknown variant `Z`, expected one of `X`, `Y`, `Scale`, `Rotation`, `Opacity`, "
                 "`Volume`, `Pan`, `Fx`",
                 "\"Z\""},
        ClipCase{clip_with(R"("anims":[{"p":{"X":1},"keys":[]}])"),
                 "invalid type: integer `1`, expected unit", R"("X":1)"},
        ClipCase{clip_with(R"("anims":[{"p":5,"keys":[]}])"), "expected value", R"("p":5)"},
        ClipCase{clip_with(R"("anims":[{"p":"X","keys":[{"v":1}]}])"), "missing field `t`", "1}"},
        ClipCase{clip_with(R"("anims":[{"p":"X","keys":[[1]]}])"),
                 "invalid length 1, expected struct Key with 3 elements", "1]"},
        ClipCase{clip_with(R"("anims":[{"p":"X","keys":[[1,2,"Fast"]]}])"),
                 "unknown variant `Fast`, expected one of `Linear`, `In`, `Out`, `InOut`, `Hold`",
                 "\"Fast\""},
        ClipCase{clip_with(R"("anim_in":{"kind":"Pop"})"), "missing field `len`", "\"}"},
        ClipCase{clip_with(R"("anim_in":{"kind":{"Fade":1},"len":1})"),
                 "invalid type: integer `1`, expected unit", R"("Fade":1)"},
        ClipCase{clip_with(R"("anim_in":{"kind":{"Fade":null,"Pop":null},"len":1})"),
                 "expected value", "null,"},
        ClipCase{clip_with(R"("anim_in":{"kind":"Pulse","len":1})"),
                 "unknown variant `Pulse`, expected " + json::expected_names(kAnimKindNames),
                 "\"Pulse\""},
        ClipCase{clip_with(R"("anim_loop":{"kind":"Fade","speed":1})"),
                 "unknown variant `Fade`, expected " + kLoopNames, "\"Fade\""},
        ClipCase{clip_with(R"("anim_loop":["Pulse",null])"), "invalid type: null, expected f32",
                 "null"},
        // Transitions.
        ClipCase{clip_with(R"("trans":null)"), kOneOrMany, "null"},
        ClipCase{clip_with(R"("trans":"Fade")"), kOneOrMany, "\"Fade\""},
        ClipCase{clip_with(R"("trans":{"Dissolve":null,"Iris":null})"), kOneOrMany, "null}"},
        ClipCase{clip_with(R"("trans":["Dissolve",3])"), kOneOrMany, "3]"},
        ClipCase{clip_with(R"("trans":["Dissolve",3)"), "expected `,` or `]`", "3}"},
        ClipCase{clip_with("\"trans\":" + std::string(200, '[')), "recursion limit exceeded",
                 std::string(123, '[')},
        // Generators.
        ClipCase{clip_with(R"("gen":"Title")"),
                 "invalid type: unit variant, expected newtype variant", "\"Title\""},
        ClipCase{clip_with(R"("gen":"Color")"),
                 "invalid type: unit variant, expected newtype variant", "\"Color\""},
        ClipCase{clip_with(R"("gen":"Gradient")"),
                 "invalid type: unit variant, expected struct variant", "\"Gradient\""},
        ClipCase{clip_with(R"("gen":"Shape")"),
                 "unknown variant `Shape`, expected one of `Title`, `Color`, `Gradient`",
                 "\"Shape\""},
        ClipCase{clip_with(R"("gen":{"Shape":1})"),
                 "unknown variant `Shape`, expected one of `Title`, `Color`, `Gradient`",
                 "\"Shape\""},
        ClipCase{clip_with(R"("gen":{})"), "expected value", "gen\":{}"},
        ClipCase{clip_with(R"("gen":{"Color":[1,0,0],"x":1})"), "expected value", "0],"},
        ClipCase{clip_with(R"("gen":7)"), "expected value", "7"},
        ClipCase{clip_with(R"("gen":{"Color":[1,0.5]})"),
                 "invalid length 2, expected an array of length 3", "0.5]"},
        ClipCase{clip_with(R"("gen":{"Color":[1,0.5,0,1]})"), "trailing characters", "0,1"},
        ClipCase{clip_with(R"("gen":{"Color":7})"),
                 "invalid type: integer `7`, expected an array of length 3", "7"},
        ClipCase{clip_with(R"("gen":{"Color":[1,null,0]})"), "invalid type: null, expected f32",
                 "null"},
        ClipCase{clip_with(R"("gen":{"Title":null})"),
                 "invalid type: null, expected struct Title", "null"},
        ClipCase{clip_with(R"("gen":{"Title":{"size":null}})"),
                 "invalid type: null, expected f32", "null"},
        ClipCase{clip_with(R"("gen":{"Title":{"text":1}})"),
                 "invalid type: integer `1`, expected a string", R"("text":1)"},
        ClipCase{clip_with(R"("gen":{"Title":{"raw":"a","raw":"b"}})"), "duplicate field `raw`",
                 R"(,"raw")"},
        ClipCase{clip_with(R"("gen":{"Gradient":{"a":[1,0,0],"b":[0,0,1]}})"),
                 "missing field `angle`", "1]}"},
        ClipCase{clip_with(R"("gen":{"Gradient":[[1,0,0],[0,0,1]]})"),
                 "invalid length 2, expected struct variant Generator::Gradient with 3 elements",
                 "1]]"},
        ClipCase{clip_with(R"("gen":{"Gradient":[[1,0,0],[0,0,1],null]})"),
                 "invalid type: null, expected f32", "null"},
        ClipCase{clip_with(R"("gen":{"Gradient":5})"),
                 "invalid type: integer `5`, expected struct variant Generator::Gradient",
                 R"("Gradient":5)"},
        ClipCase{clip_with(R"("gen":{"Title":{"highlight":[2]}})"),
                 "invalid length 1, expected a tuple of size 2", "2]"},
        ClipCase{clip_with(R"("gen":{"Title":{"highlight":[2,5,7]}})"), "trailing characters",
                 "5,7"},
        ClipCase{clip_with(R"("gen":{"Title":{"highlight":[-1,5]}})"),
                 "invalid value: integer `-1`, expected u64", "-1"},
        ClipCase{clip_with(R"("gen":{"Title":{"highlight":[1.5,5]}})"),
                 "invalid type: floating point `1.5`, expected u64", "1.5"},
        ClipCase{clip_with(R"("gen":{"Title":{"highlight":"a"}})"),
                 "invalid type: string \"a\", expected a tuple of size 2", "\"a\""}));

TEST(ProjectFileRead, EveryTruncationFailsCleanly) {
  const std::string text = project_to_json(rich_project()).value();
  // The last byte is the brace that closes the document, so no shorter prefix is complete, and
  // each of them has to fail.
  for (std::size_t n = 0; n < text.size(); ++n) {
    // The bytes after the cut are still in memory behind the view. A reader that ignored the
    // length it was given would run on into them and succeed.
    auto r = project_from_json(std::string_view(text).substr(0, n));
    ASSERT_FALSE(r.has_value()) << n;
    // The cuts also fall inside numbers, keywords, escapes and two-byte characters. Those too must
    // be reported as an early end of input, not as a bad number or invalid unicode.
    EXPECT_NE(r.error().find("EOF while parsing"), std::string::npos) << n << ": " << r.error();
  }
}

}  // namespace
}  // namespace zinvo
