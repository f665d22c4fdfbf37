// SPDX-License-Identifier: MIT
// The engine of the web page: the same loader, discovery, page loop and
// texts as the window and corvale-flash, over the browser's WebHID. The page
// calls the exported functions below and follows a command through the
// events it receives (Module.onEvent), one object each:
//
//   {"event":"log","line":"Page written: 0/3"}        a log line of the window
//   {"event":"progress","position":1,"maximum":3}      pages done, of all
//                                                      (a promise returned
//                                                      holds the next page)
//   {"event":"end","command":"write","result":"done"|"failed",
//    "error":"...","hint":"..."}                       exactly one per command
//
// Commands suspend the engine while the browser moves a report (Asyncify):
// the page calls them with ccall(..., {async: true}) and one at a time.
#include "device/HidDevice.h"
#include "image/FirmwareImage.h"
#include "image/Formats.h"
#include "messages/Messages.h"
#include "protocol/FirmwareTransfer.h"
#include "session/Devices.h"
#include "session/Explain.h"
#include "session/Json.h"
#include "session/BoardSession.h"

#include <chrono>
#include <emscripten.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace corvale::web {

namespace {

// clang-format off
// Tells the page of `event`: what its listener returns, or null when it has
// none or it threw (a page's fault must not abort a write midway; it is
// told on the console).
EM_JS(void, js_define_tell, (), {
    Module.corvaleTell = (event) => {
        if (!Module.onEvent) return null;
        try {
            return Module.onEvent(event);
        } catch (error) {
            console.error('The page failed on an event of the engine:', error);
            return null;
        }
    };
});
EM_JS(void, js_emit, (const char* json), { Module.corvaleTell(JSON.parse(UTF8ToString(json))); });
// The two events of every page go out as objects made here: no JSON to
// write and parse again twice a page.
EM_JS(void, js_log, (const char* line), {
    Module.corvaleTell({event: 'log', line: UTF8ToString(line)});
});
// 1 when the page answered with a promise: it draws, and the next page
// waits for it (js_await_drawing), so that no answer waits behind a frame.
EM_JS(int, js_progress, (unsigned position, unsigned maximum), {
    const drawing = Module.corvaleTell({event: 'progress', position: position, maximum: maximum});
    if (!drawing || typeof drawing.then !== 'function') return 0;
    Module.corvaleDrawing = drawing;
    return 1;
});
EM_ASYNC_JS(void, js_await_drawing, (), {
    const drawing = Module.corvaleDrawing;
    Module.corvaleDrawing = null;
    try {
        await drawing;
    } catch (error) {
        // A drawing that failed is the page's; the write goes on.
    }
});
// clang-format on

void Emit(const nlohmann::json& event) {
    js_emit(JsonText(event).c_str());
}

void Log(const std::string& line) {
    js_log(line.c_str());
}

void End(const char* command, bool done, const std::string& error = {},
         const std::string& hint = {}) {
    nlohmann::json end{{"event", "end"}, {"command", command}, {"result", done ? "done" : "failed"}};
    if (!error.empty()) {
        end["error"] = error;
    }
    if (!hint.empty()) {
        end["hint"] = hint;
    }
    Emit(end);
}

class Engine final : private BoardEvents {
public:
    Engine()
        : backend_(MakeSystemBackend()), link_(backend_->NewLink()),
          board_(backend_->Enumerator(), *link_, *this,
                 {Advice(), {}, "press Enter bootloader, then write it again", {}}) {
        js_define_tell();
    }

    void SetTimeout(int milliseconds) {
        link_->SetTimeout(std::chrono::milliseconds(milliseconds));
    }

    std::string Load(const std::string& name, std::span<const std::uint8_t> bytes) {
        // A write in progress reads the image as it goes: a new file now
        // would change the pages still to come.
        if (running_) {
            return JsonText(nlohmann::json{{"ok", false},
                             {"text", "Firmware file error."},
                             {"caption", "a command is running: choose the file again when it "
                                         "has ended"}});
        }
        loaded_ = false;
        const Expected<void, ImageError> loaded = image_.LoadBytes(bytes, name, {});
        if (!loaded) {
            const MessageBoxText box = FileErrorBox(loaded.error());
            return JsonText(nlohmann::json{{"ok", false}, {"text", box.text}, {"caption", box.caption}});
        }
        loaded_ = true;
        return JsonText(nlohmann::json{{"ok", true},
                         {"format", FormatName(image_.Format)},
                         {"title", FormatTitle(image_.Format)},
                         {"base", image_.Base},
                         {"last", image_.Base + image_.FileSize - 1},
                         {"length", image_.FileSize},
                         {"pages", image_.PageCount},
                         {"crc32", Crc32(image_.Bytes())}});
    }

    void EnterBootloader(const std::string& wantedPath) {
        const Running running(running_);
        if (!Find("enter", wantedPath)) {
            return;
        }
        if (const BoardVerdict& entered = board_.Enter(); !entered.Done()) {
            Log(kTextEnterBootloaderError);
            End("enter", false, entered.explanation.error, entered.explanation.hint);
            return;
        }
        End("enter", true);
    }

    void Write(const std::string& wantedPath) {
        const Running running(running_);
        if (!loaded_) {
            End("write", false, "no firmware file chosen", "choose or drop a firmware file first");
            return;
        }
        if (!Find("write", wantedPath)) {
            return;
        }
        const BoardVerdict& written = board_.Write(image_);
        if (written.Done()) {
            Log(FirmwareWrittenLine(image_.FileSize, written.write->result.pageCount,
                                    written.write->seconds));
            End("write", true);
            return;
        }
        End("write", false, written.explanation.error, written.explanation.hint);
    }

private:
    // Marks a command as running for as long as it lasts.
    class Running {
    public:
        explicit Running(bool& flag) : flag_(flag) { flag_ = true; }
        ~Running() { flag_ = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        bool& flag_;
    };

    bool Find(const char* command, const std::string& wantedPath) {
        if (board_.Open(DeviceChoice{wantedPath, {}})) {
            return true;
        }
        End(command, false, board_.Verdict().explanation.error, board_.Verdict().explanation.hint);
        return false;
    }

    void Opened(const DeviceOpening& opening) override {
        for (const std::string& line : DiscoveryLogLines(opening.discovery)) {
            Log(line);
        }
    }

    // The page's own ways: its list of devices (whose paths it made up
    // itself), and its Connect button.
    static DeviceAdvice Advice() {
        const std::string connect =
            "plug the device in, switch it to its bootloader, and connect it to this page";
        return DeviceAdvice{
            {"no Corvale device is connected to this page", connect}, connect, {}, false};
    }

    void TransferStarted(std::uint32_t pageCount) override { Progress(0, pageCount); }
    void PageWritten(std::uint32_t page, std::uint32_t pageCount) override {
        Log(PageWrittenLine(page, pageCount));
        Progress(page + 1, pageCount);
    }
    void PageFailed(std::uint32_t page, std::uint32_t pageCount, PageResult) override {
        Log(PageWriteErrorLine(page, pageCount));
    }
    void EndOfTransferSent() override {}
    void EndOfTransferFailed(LinkFailure) override { Log(kTextEndOfTransferError); }

    // Between two pages, when the device owes no answer: the page may draw.
    static void Progress(std::uint32_t position, std::uint32_t maximum) {
        if (js_progress(position, maximum) != 0) {
            js_await_drawing();
        }
    }

    std::unique_ptr<HidBackend> backend_;
    std::unique_ptr<HidLink> link_;
    BoardSession board_;
    FirmwareImage image_;
    bool loaded_ = false;
    bool running_ = false;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

std::string& Answer() {
    static std::string answer;
    return answer;
}

} // namespace

} // namespace corvale::web

extern "C" {

// The summary of the image in `bytes` (a file called `name`), now the one
// to write, as JSON: {"ok":true,"format":...,"base":...,"last":...,
// "length":...,"pages":...,"crc32":...}, or {"ok":false,"text":...,
// "caption":...} (the window's file error box) and no image to write: the
// user meant the new file, not the one before it.
EMSCRIPTEN_KEEPALIVE const char* corvale_load(const char* name, const std::uint8_t* bytes,
                                              std::size_t size) {
    corvale::web::Answer() = corvale::web::TheEngine().Load(name, {bytes, size});
    return corvale::web::Answer().c_str();
}

// `path`: a device's "webhid:N", or empty for the first Corvale present.
EMSCRIPTEN_KEEPALIVE void corvale_enter_bootloader(const char* path) {
    corvale::web::TheEngine().EnterBootloader(path);
}

EMSCRIPTEN_KEEPALIVE void corvale_write(const char* path) {
    corvale::web::TheEngine().Write(path);
}

// How long one report may take each way, as --timeout gives it.
EMSCRIPTEN_KEEPALIVE void corvale_set_timeout(int milliseconds) {
    corvale::web::TheEngine().SetTimeout(milliseconds);
}

} // extern "C"
