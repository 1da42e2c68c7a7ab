#pragma once
#include <functional>
#include <string>

namespace tsn {

enum class MsgIcon { info, warning, error };

// Message boxes, file dialogs and the clipboard. The Qt layer shows real
// dialogs; the CLI and tests answer from a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void message(const std::string& text, MsgIcon icon) = 0;
    // Yes/No question; true for Yes.
    virtual bool askYesNo(const std::string& text, MsgIcon icon) = 0;
    // The question before a system disk is erased: a Yes/No question of its
    // own, so that a front end never answers it with another one's answer.
    virtual bool confirmSystemDiskErase(const std::string& text) {
        return askYesNo(text, MsgIcon::warning);
    }
    // Empty result: the user cancelled.
    virtual std::string saveFileName(const std::string& title, const std::string& filter,
                                     const std::string& dir, const std::string& defaultName) = 0;
    virtual std::string openFileName(const std::string& title, const std::string& filter,
                                     const std::string& dir) = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    // Shows the "Attention!" dialog modally; true when OK was pressed. The
    // dialog calls the WriteWarn handlers as its edits change.
    virtual bool execWriteWarn() = 0;
};

// Records everything; answers from preset values. Used by the CLI and tests.
class ScriptedDialogs : public Dialogs {
public:
    std::string lastMessage;
    int messages = 0;
    bool yesAnswer = false;
    std::string saveAnswer;
    std::string openAnswer;
    std::string clipboard;

    void message(const std::string& text, MsgIcon) override {
        lastMessage = text;
        ++messages;
    }
    bool askYesNo(const std::string& text, MsgIcon) override {
        lastMessage = text;
        ++messages;
        return yesAnswer;
    }
    // The system-disk question has its own answer; yesAnswer never gives it.
    bool systemDiskAnswer = false;
    bool systemDiskAsked = false;
    bool confirmSystemDiskErase(const std::string& text) override {
        lastMessage = text;
        ++messages;
        systemDiskAsked = true;
        return systemDiskAnswer;
    }
    std::string saveFileName(const std::string&, const std::string&, const std::string&,
                             const std::string&) override {
        return saveAnswer;
    }
    std::string openFileName(const std::string&, const std::string&, const std::string&) override {
        return openAnswer;
    }
    void setClipboardText(const std::string& text) override { clipboard = text; }
    // What the user does in the "Attention!" dialog before it closes.
    std::function<bool()> writeWarnScript;
    bool execWriteWarn() override { return writeWarnScript ? writeWarnScript() : false; }
};

}  // namespace tsn
