// Where the messages of a shared operation go (the bus dump, a reader's or a tuning's steps): the
// library words them, the program that calls decides where they are printed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace omu::os {

class Report {
  public:
    virtual ~Report() = default;
    // The text as it is, no line end added.
    virtual void write(std::string_view text) = 0;
    // The text and a line end, as puts() prints it.
    void line(std::string_view text) {
        write(text);
        write("\n");
    }
};

// A program's stream (stdout or stderr), in order with the program's own prints on it.
class StreamReport final : public Report {
  public:
    explicit StreamReport(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stream_);
    }

  private:
    std::FILE* stream_;
};

// The texts kept, for a program that prints them later or elsewhere.
class TextReport final : public Report {
  public:
    void write(std::string_view text) override { text_.append(text); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace omu::os
