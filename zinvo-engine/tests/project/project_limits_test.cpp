// The project file's limits: oversized texts refused with a message naming
// what is too long and where, each list and name read at its limit and
// refused one past it, the transition list read without holding it, and the
// writer refusing what the reader would.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zinvo/engine/project_file.hpp"

namespace zinvo {
namespace {

// "{message} at line 1 column {n}": the byte at `index` (from 0) is at fault.
std::string at_byte(const std::string& message, std::size_t index) {
  return message + " at line 1 column " + std::to_string(index + 1);
}

// `count` copies of `element` joined by `sep`.
std::string repeated(const std::string& element, std::size_t count, const std::string& sep = ",") {
  std::string out;
  out.reserve(count * (element.size() + sep.size()));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += sep;
    out += element;
  }
  return out;
}

const std::string kSettings = R"("settings":[1920,1080,30,1])";

// A document of one video track holding `clips` (the array's inside).
std::string doc_with_clips(const std::string& clips, const std::string& project_name = "p") {
  return R"({"name":")" + project_name + "\"," + kSettings +
         R"(,"media":[],"tracks":[{"id":1,"kind":"Video","name":"V1","clips":[)" + clips +
         R"(],"mute":false,"lock":false,"hide":false}],"next_id":3})";
}

// A clip object with `more` members after the required ones.
std::string clip_with(const std::string& more) {
  return R"({"id":2,"media":0,"start":0,"len":30,"src_in":0,"props":{},)" + more + "}";
}

const std::string kTrans = "too many transition kinds in a clip (more than 256)";

TEST(ProjectFileLimits, IssueSizedTextsAreRefusedNamingWhatIsTooLong) {
  struct Case {
    std::string name;
    std::function<std::string()> make;
    std::string message;
    // The byte at fault: the first element past the limit, or a name's
    // closing quote.
    std::function<std::size_t(const std::string&)> at;
  };
  // The (limit + 1)-th "Dissolve" of a clip's list.
  const auto past_trans = [](const std::string& text) {
    std::size_t at = text.find("\"Dissolve\"");
    for (std::size_t i = 0; i < kMaxTransitionKinds; ++i) at = text.find("\"Dissolve\"", at + 1);
    return at;
  };
  const auto name_end = [](const std::string& text) { return text.find("\",\"settings\""); };
  const Case cases[] = {
      {"6 MB, 500,000 kinds in trans",
       [] {
         return doc_with_clips(
             clip_with("\"trans\":[" + repeated("\"Dissolve\"", 500'000, ", ") + "]"));
       },
       kTrans, past_trans},
      {"24 MB, 2,000,000 kinds in trans",
       [] {
         return doc_with_clips(
             clip_with("\"trans\":[" + repeated("\"Dissolve\"", 2'000'000, ", ") + "]"));
       },
       kTrans, past_trans},
      {"a 20 MB project name", [] { return doc_with_clips("", std::string(20'000'000, 'a')); },
       "project name too long (more than 4096 characters)", name_end},
      {"200 MB, a project name of 100,000,000 escaped tabs",
       [] { return doc_with_clips("", repeated("\\t", 100'000'000, "")); },
       "project name too long (more than 4096 characters)", name_end},
  };
  for (const Case& c : cases) {
    const std::string text = c.make();
    auto read = project_from_json(text);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), at_byte(c.message, c.at(text))) << c.name;
  }
}

// Each list and name at its limit reads; one more element or character is
// refused at that element (or at the name's end) with its own message.
TEST(ProjectFileLimits, EachListAndNameReadsAtItsLimitAndNotPastIt) {
  struct Case {
    std::string what;
    std::size_t limit;
    std::string element;                                 // one list element, or one character
    std::function<std::string(const std::string&)> doc;  // the document around the elements
    std::string message;
    bool name = false;  // a name: the error is at its closing quote
  };
  const std::string media = R"([1,"m","s","c",null,null,1])";
  const Case cases[] = {
      {"trans", kMaxTransitionKinds, R"("Iris")",
       [](const std::string& list) {
         return doc_with_clips(clip_with("\"trans\":[" + list + "]"));
       },
       kTrans},
      {"effects", kMaxEffects, R"(["Blur",true,[0,0,0,0,0,0]])",
       [](const std::string& list) {
         return doc_with_clips(clip_with("\"effects\":[" + list + "]"));
       },
       "too many effects in a clip (more than 1000)"},
      {"anims", kMaxAnims, R"(["X",[]])",
       [](const std::string& list) {
         return doc_with_clips(clip_with("\"anims\":[" + list + "]"));
       },
       "too many animations in a clip (more than 1000)"},
      {"keys", kMaxKeys, "[0,1]",
       [](const std::string& list) {
         return doc_with_clips(clip_with("\"anims\":[[\"X\",[" + list + "]]]"));
       },
       "too many keyframes in an animation (more than 1000000)"},
      {"clips of a track", kMaxTrackClips, "[2,0,0,1,0,null,[]]",
       [](const std::string& list) { return doc_with_clips(list); },
       "too many clips in a track (more than 100000)"},
      {"tracks", kMaxTracks, R"([1,"Video","V",[],false,false,false])",
       [](const std::string& list) {
         return "{\"name\":\"p\"," + kSettings + ",\"media\":[],\"tracks\":[" + list +
                "],\"next_id\":2}";
       },
       "too many tracks (more than 1000)"},
      {"media", kMaxMedia, media,
       [](const std::string& list) {
         return "{\"name\":\"p\"," + kSettings + ",\"media\":[" + list +
                "],\"tracks\":[],\"next_id\":2}";
       },
       "too many media (more than 100000)"},
      {"markers", kMaxMarkers, "[5]",
       [](const std::string& list) {
         return "{\"name\":\"p\"," + kSettings + ",\"media\":[],\"tracks\":[],\"next_id\":2," +
                "\"markers\":[" + list + "]}";
       },
       "too many markers (more than 100000)"},
      // Names count characters, not bytes: two-byte "é" and the escape of "ü".
      {"project name", kMaxNameChars, "\xc3\xa9",
       [](const std::string& name) { return doc_with_clips("", name); },
       "project name too long (more than 4096 characters)", true},
      {"track name", kMaxNameChars, "\\u00fc",
       [](const std::string& name) {
         return "{\"name\":\"p\"," + kSettings + ",\"media\":[],\"tracks\":[[1,\"Video\",\"" +
                name + "\",[],false,false,false]],\"next_id\":2}";
       },
       "track name too long (more than 4096 characters)", true},
      {"media name", kMaxNameChars, "m",
       [](const std::string& name) {
         return "{\"name\":\"p\"," + kSettings + ",\"media\":[[1,\"" + name +
                "\",\"s\",\"c\",null,null,1]],\"tracks\":[],\"next_id\":2}";
       },
       "media name too long (more than 4096 characters)", true},
      {"marker name", kMaxNameChars, "m",
       [](const std::string& name) {
         return "{\"name\":\"p\"," + kSettings +
                ",\"media\":[],\"tracks\":[],\"next_id\":2,\"markers\":[[5,0,\"" + name + "\"]]}";
       },
       "marker name too long (more than 4096 characters)", true},
      {"title font", kMaxNameChars, "f",
       [](const std::string& name) {
         return doc_with_clips(clip_with("\"gen\":{\"Title\":{\"font\":\"" + name + "\"}}"));
       },
       "font name too long (more than 4096 characters)", true},
  };
  for (const Case& c : cases) {
    const std::string sep = c.name ? "" : ",";
    const std::string at_limit = c.doc(repeated(c.element, c.limit, sep));
    auto read = project_from_json(at_limit);
    EXPECT_TRUE(read.has_value()) << c.what << ": " << (read ? "" : read.error());

    const std::string past = c.doc(repeated(c.element, c.limit + 1, sep));
    // The first byte of the extra element, or the name's closing quote.
    const std::string head = c.doc(repeated(c.element, c.limit, sep) + sep);
    std::size_t common = 0;
    while (common < head.size() && head[common] == past[common]) ++common;
    const std::size_t at = c.name ? common + c.element.size() : common;
    auto refused = project_from_json(past);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error(), at_byte(c.message, at)) << c.what;
  }
}

TEST(ProjectFileLimits, ClipsOfAllTracksTogetherAreLimited) {
  // Tracks each within the limit of one track, together one clip past the
  // project's limit: refused at the end of the track that passes it.
  static_assert(kMaxClips == 2 * kMaxTrackClips);
  const std::string clip = "[2,0,0,1,0,null,[]]";
  const auto track = [&](std::size_t n) {
    return "[1,\"Video\",\"V\",[" + repeated(clip, n) + "],false,false,false]";
  };
  const std::string head = "{\"name\":\"p\"," + kSettings + ",\"media\":[],\"tracks\":[" +
                           track(kMaxTrackClips) + "," + track(kMaxTrackClips);
  EXPECT_TRUE(project_from_json(head + "],\"next_id\":2}").has_value());
  const std::string past = head + "," + track(1) + "],\"next_id\":2}";
  auto refused = project_from_json(past);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            at_byte("too many clips in the project (more than 200000)", past.rfind("false]") + 5));
}

// The list is read element by element, and a value of neither shape is still
// read whole with the checks of any held value: its syntax, depth and number
// errors come first, the mismatch is reported at its end.
TEST(ProjectFileLimits, TransitionListErrorsAsIfHeldWhole) {
  struct Case {
    std::string trans;
    std::string message;
    std::string anchor;  // the text ending at the byte at fault, searched from "trans"
  };
  const std::string one_or_many = "data did not match any variant of untagged enum OneOrMany";
  const Case cases[] = {
      {R"(["Fade",tru])", "expected ident", "tru]"},
      {R"(["Fade",[1e400]])", "number out of range", "1e400"},
      {R"(["Iris",{"Iris":null,"x":[1,{}]}])", one_or_many, "{}]}]"},
      {R"(["Iris",{"Iris":1}])", one_or_many, "1}]"},
      {R"({"Iris":null,"Clock":null})", one_or_many, "null}"},
      {R"({"Iris":null,"Clock":})", "expected value", "\"Clock\":}"},
      {R"([{}])", one_or_many, "{}]"},
      // The list is the sixth level: the 122nd bracket after "Fade" opens the 128th.
      {"[\"Fade\"," + std::string(200, '['), "recursion limit exceeded", std::string(122, '[')},
      {R"(["Iris",)" + repeated("\"Fade\"", 1000) + "]", one_or_many, "\"Fade\"]"},
  };
  for (const Case& c : cases) {
    const std::string doc = doc_with_clips(clip_with("\"trans\":" + c.trans));
    const std::size_t at = doc.find(c.anchor, doc.find("\"trans\""));
    ASSERT_NE(at, std::string::npos) << c.trans;
    auto read = project_from_json(doc);
    ASSERT_FALSE(read.has_value()) << c.trans;
    EXPECT_EQ(read.error(), at_byte(c.message, at + c.anchor.size() - 1)) << c.trans;
  }
}

// A project the reader would refuse is not written, so no save leaves a file
// that cannot be opened again.
TEST(ProjectFileLimits, WriterRefusesWhatTheReaderWould) {
  const auto with = [](const std::function<void(Project&)>& change) {
    Project p = Project::new_project("p", Settings{1920, 1080, 30, 1});
    change(p);
    return p;
  };
  const auto clip = [](Project& p) -> Clip& {
    Clip c;
    c.id = p.next_id++;
    c.len = 10;
    p.tracks.edit(0).clips.push_back(c);
    return p.tracks.edit(0).clips.edit(0);
  };
  const std::string long_name(kMaxNameChars + 1, 'n');
  struct Case {
    Project project;
    std::string message;
  };
  const Case cases[] = {
      {with([&](Project& p) { p.name = long_name; }),
       "project name too long (more than 4096 characters)"},
      {with([&](Project& p) { p.tracks.edit(0).name = long_name; }),
       "track name too long (more than 4096 characters)"},
      {with([&](Project& p) {
         p.markers.push_back(Marker{5, 0, long_name});
       }),
       "marker name too long (more than 4096 characters)"},
      {with([&](Project& p) {
         clip(p).trans.assign(kMaxTransitionKinds + 1, TransitionKind::Iris);
       }),
       kTrans},
      {with([&](Project& p) {
         Title t;
         t.font = long_name;
         clip(p).gen = Generator{t};
       }),
       "font name too long (more than 4096 characters)"},
  };
  for (const Case& c : cases) {
    auto written = project_to_json(c.project);
    ASSERT_FALSE(written.has_value()) << c.message;
    EXPECT_EQ(written.error(), c.message);
  }
  // At the limits the text is written and reads back to the same project.
  const Project full = with([&](Project& p) {
    p.name = std::string(kMaxNameChars, 'n');
    clip(p).trans.assign(kMaxTransitionKinds, TransitionKind::Iris);
  });
  auto written = project_to_json(full);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(project_from_json(*written), full);
}

// The effects that old colour props become count against a clip's limit
// when it is read: whatever reads is written again and reads back the same;
// a clip they would take past the limit is refused at its end.
TEST(ProjectFileLimits, EffectsFromOldColourPropsCountAgainstTheLimit) {
  const std::string effect = R"(["Blur",true,[0,0,0,0,0,0]])";
  const struct {
    std::size_t effects;
    std::string props;
    bool reads;
  } cases[] = {
      {kMaxEffects, "", true},
      {kMaxEffects - 1, R"("brightness":0.1)", true},
      {kMaxEffects - 2, R"("contrast":2,"saturation":0)", true},
      {kMaxEffects, R"("brightness":0.1)", false},
      {kMaxEffects - 1, R"("saturation":1.5)", true},
      {kMaxEffects - 1, R"("brightness":0.1,"saturation":1.5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.effects) + " " + c.props);
    const std::string clip = R"({"id":2,"media":0,"start":0,"len":30,"src_in":0,"props":{)" +
                             c.props + R"(},"effects":[)" + repeated(effect, c.effects) + "]}";
    const std::string text = doc_with_clips(clip);
    auto read = project_from_json(text);
    if (!c.reads) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), at_byte("too many effects in a clip (more than 1000)",
                                      text.find(clip) + clip.size() - 1));
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    auto written = project_to_json(*read);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto again = project_from_json(*written);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *read);
  }
}

// The writer counts the effects the reader makes of set colour props, so
// what it writes always reads: a clip at the limit with them is written and
// reads back with them as effects after its own, one past it is refused.
TEST(ProjectFileLimits, TheWriterCountsTheEffectsOfSetColourProps) {
  const struct {
    std::size_t effects;
    float brightness, contrast, saturation;
    std::size_t added;  // the effects the reader appends
  } cases[] = {
      {kMaxEffects, 0.0f, 1.0f, 1.0f, 0},
      {kMaxEffects - 1, 0.1f, 1.0f, 1.0f, 1},
      {kMaxEffects - 1, 0.0f, 2.0f, 1.0f, 1},
      {kMaxEffects - 1, 0.0f, 1.0f, 1.5f, 1},
      {kMaxEffects - 2, 0.1f, 2.0f, 0.0f, 2},
  };
  for (const auto& c : cases) {
    for (const std::size_t extra : {0, 1}) {
      const std::size_t effects = c.effects + extra;
      SCOPED_TRACE(std::to_string(effects) + " effects, added " + std::to_string(c.added));
      Project p = Project::new_project("p", Settings{1920, 1080, 30, 1});
      Clip clip;
      clip.id = p.next_id++;
      clip.len = 10;
      clip.effects.assign(effects, Effect{FxKind::Blur, true, {}, {}});
      clip.props.brightness = c.brightness;
      clip.props.contrast = c.contrast;
      clip.props.saturation = c.saturation;
      p.tracks.edit(0).clips.push_back(clip);
      auto written = project_to_json(p);
      if (effects + c.added > kMaxEffects) {
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "too many effects in a clip (more than 1000)");
        continue;
      }
      ASSERT_TRUE(written.has_value()) << written.error();
      auto read = project_from_json(*written);
      ASSERT_TRUE(read.has_value()) << read.error();
      const Clip& back = read->tracks[0].clips[0];
      EXPECT_EQ(back.effects.size(), effects + c.added);
      EXPECT_EQ(back.props, ClipProps{});
      if (c.brightness != 0.0f || c.contrast != 1.0f)
        EXPECT_EQ(back.effects[effects],
                  (Effect{FxKind::BrightnessContrast, true, {c.brightness, c.contrast}, {}}));
      if (c.saturation != 1.0f)
        EXPECT_EQ(back.effects.back(), (Effect{FxKind::HueSaturation, true, {0, c.saturation}, {}}));
    }
  }
}

}  // namespace
}  // namespace zinvo
