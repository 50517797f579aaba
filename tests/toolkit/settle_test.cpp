// Whether a frame of the toolkit has settled, for the kinds of layout that
// take the toolkit more than one frame, run headless with no window and no
// GPU. A frame called settled must draw exactly what the next frame of the
// same content draws; where the toolkit needs more frames, the first one
// must not be called settled, and must indeed draw something else.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/recorder.h"

namespace quorl::toolkit {
namespace {

// Every vertex, index and clip rectangle the frame hands the renderer.
using Picture = std::vector<std::uint8_t>;
Picture picture_of(const ImDrawData& data) {
  Picture bytes;
  const auto add = [&bytes](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    add(list.VtxBuffer.Data, std::size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    add(list.IdxBuffer.Data, std::size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      add(&cmd.ClipRect, sizeof cmd.ClipRect);
      add(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return bytes;
}

class Toolkit {
 public:
  explicit Toolkit(float frame_rate = 60.0f) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / frame_rate;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~Toolkit() { ImGui::DestroyContext(context_); }
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  struct Frame {
    bool settled;
    Picture picture;
  };
  // `input` sets the toolkit's input before the frame begins.
  Frame frame(const std::function<void(int)>& draw, const std::function<void()>& input = {}) {
    if (input) input();
    ImGui::NewFrame();
    draw(frames_++);
    ImGui::Render();
    return {gui_frame_settled(*context_), picture_of(*ImGui::GetDrawData())};
  }
  ImGuiContext& context() { return *context_; }

 private:
  ImGuiContext* context_;
  int frames_ = 0;
};

void card(int rows) {
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
  for (int i = 0; i < rows; ++i) ImGui::Text("Row %d of the card", i);
  ImGui::End();
}

void panel(const char* name, ImVec2 size, const std::function<void()>& content,
           ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(name, nullptr, flags);
  content();
  ImGui::End();
}

TEST(Settling, AFrameIsSettledExactlyWhenTheNextWouldDrawTheSame) {
  struct Case {
    const char* what;
    // Frame `n` of content `version`, `first` for its first frame.
    std::function<void(int version, bool first, int n)> draw;
    // Per version: its first frame is unfinished.
    std::vector<bool> unfinished;
    // The pointer for each frame: over (0, 0) and up, unless given.
    std::function<void(ImGuiIO&, int version, bool first)> pointer = nullptr;
  };
  const std::vector<Case> cases = {
      {"a fixed bar whose readout changes every frame",
       [](int, bool, int n) {
         panel("status", ImVec2(800, 30),
               [n] { ImGui::TextUnformatted((std::to_string(1000 + n * 37) + " ms").c_str()); });
       },
       {false}},
      {"a card sized by its content, appearing and then growing by a row",
       [](int version, bool, int) { card(3 + version); }, {true, true}},
      {"a list area as tall as its content of the frame before",
       [](int version, bool, int) {
         panel("panel", ImVec2(400, 400), [version] {
           char name[64];
           ImFormatString(name, sizeof name, "panel/history-list_%08X", ImGui::GetID("history-list"));
           // As tall as what the last frame laid out in it.
           const ImGuiWindow* list = ImGui::FindWindowByName(name);
           const float height = list ? list->DC.CursorMaxPos.y - list->DC.CursorStartPos.y : 20.0f;
           ImGui::BeginChild("history-list", ImVec2(0, height));
           for (int i = 0; i < 2 + version; ++i) ImGui::Text("%02d  Step", i);
           ImGui::EndChild();
         });
       },
       {true, true}},
      {"a long list taking its scroll bar, then a scroll asked for",
       [](int version, bool first, int) {
         panel("grid", ImVec2(300, 100), [version, first] {
           for (int i = 0; i < 30; ++i) ImGui::Text("Photo %d", i);
           if (version == 1 && first) ImGui::SetScrollY(200.0f);
         }, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
       },
       {true, true}},
      {"a table fitting its columns",
       [](int, bool, int) {
         panel("tiles", ImVec2(400, 200), [] {
           if (ImGui::BeginTable("source-info-tiles", 2, ImGuiTableFlags_SizingFixedFit)) {
             ImGui::TableNextColumn();
             ImGui::TextUnformatted("Original 6000 x 4000");
             ImGui::TableNextColumn();
             ImGui::TextUnformatted("Preview");
             ImGui::EndTable();
           }
         });
       },
       {true}},
      {"a click at the bottom that changes the heading at the top",
       [](int version, bool first, int) {
         static bool develop = false;  // the workspace the click changes
         if (version == 0 && first) develop = false;
         panel("card", ImVec2(300, 200), [] {
           ImGui::TextUnformatted(develop ? "Develop" : "Prepare");
           ImGui::SetCursorScreenPos(ImVec2(20, 70));
           if (ImGui::Button("Continue to Develop")) develop = true;
         });
       },
       {false, true},
       // Down over the button in the click's first frame, up in its second.
       [](ImGuiIO& io, int version, bool first) {
         io.MousePos = ImVec2(60, 80);
         io.MouseDown[0] = version == 1 && first;
       }},
      {"a modal opening over its fading backdrop",
       [](int version, bool first, int) {
         panel("status", ImVec2(800, 30), [] { ImGui::TextUnformatted("ready"); });
         if (version == 1 && first) ImGui::OpenPopup("export-settings");
         ImGui::SetNextWindowSize(ImVec2(360, 100));
         if (ImGui::BeginPopupModal("export-settings", nullptr, ImGuiWindowFlags_NoResize)) {
           ImGui::TextUnformatted("Export photos");
           ImGui::EndPopup();
         }
       },
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Toolkit toolkit;
    for (int version = 0; version < int(c.unfinished.size()); ++version) {
      SCOPED_TRACE(version);
      bool first = true;
      const auto input = [&c, version, &first] {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(0, 0);
        io.MouseDown[0] = false;
        if (c.pointer) c.pointer(io, version, first);
      };
      const auto draw = [&c, version, &first](int n) {
        c.draw(version, first, n);
        first = false;
      };
      std::vector<Toolkit::Frame> frames = {toolkit.frame(draw, input)};
      while (!frames.back().settled && int(frames.size()) <= MAX_SETTLING_FRAMES) {
        frames.push_back(toolkit.frame(draw, input));
      }
      ASSERT_TRUE(frames.back().settled) << "unsettled after " << frames.size() << " frames";
      const Toolkit::Frame next = toolkit.frame(draw, input);
      EXPECT_TRUE(next.settled);
      // The readout draws new figures in every frame, and nothing else.
      if (version > 0 || c.unfinished[0]) {
        EXPECT_TRUE(next.picture == frames.back().picture) << "called settled, yet drawn otherwise";
      }
      EXPECT_EQ(frames.size() > 1, bool(c.unfinished[std::size_t(version)]));
      if (frames.size() > 1) {
        EXPECT_FALSE(frames.front().picture == frames.back().picture)
            << "called unfinished, yet drawn the same " << frames.size() - 1 << " frames on";
      }
    }
  }
}

// What the window's loop draws after one input: frames until the toolkit
// settles, but never without end.
TEST(Settling, TheLoopDrawsOnUntilSettledWithinItsBound) {
  struct Case {
    const char* what;
    float frame_rate;
    std::function<void(int n)> draw;
    bool settles;
  };
  const auto modal = [](int n) {
    if (n == 0) ImGui::OpenPopup("export-settings");
    ImGui::SetNextWindowSize(ImVec2(360, 100));
    if (ImGui::BeginPopupModal("export-settings", nullptr, ImGuiWindowFlags_NoResize)) {
      ImGui::TextUnformatted("Export photos");
      ImGui::EndPopup();
    }
  };
  const std::vector<Case> cases = {
      // The fade takes a sixth of a second: 40 frames at 240 a second.
      {"a modal opening on a fast display", 240.0f, modal, true},
      {"a modal opening at 60 frames a second", 60.0f, modal, true},
      {"a card that grows by a row in every frame", 240.0f, [](int n) { card(3 + n); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Toolkit toolkit(c.frame_rate);
    int settling = 0;
    int drawn = 1;
    bool settled = toolkit.frame(c.draw).settled;
    while (draw_again_to_settle(toolkit.context(), settling) && drawn < 1000) {
      settled = toolkit.frame(c.draw).settled;
      ++drawn;
    }
    EXPECT_EQ(settled, c.settles) << "after " << drawn << " frames";
    if (c.settles) {
      EXPECT_GE(toolkit.context().DimBgRatio, 1.0f) << "the backdrop left half dimmed";
    } else {
      EXPECT_EQ(drawn, 1 + MAX_SETTLING_FRAMES);
      // The next frame of the same input draws nothing more on its own.
      toolkit.frame(c.draw);
      EXPECT_FALSE(draw_again_to_settle(toolkit.context(), settling));
    }
  }
}

}  // namespace
}  // namespace quorl::toolkit
