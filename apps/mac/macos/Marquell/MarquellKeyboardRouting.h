#pragma once
// Keyboard routing of the input module: which key presses belong to the
// JavaScript application. The three key-down monitors themselves are members
// of MarquellContextMenuModule (defined in MarquellKeyboardRouting.cpp); the
// tests here are shared with the swipe recogniser, which asks whether the
// view under the pointer lies in a web view. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/Responder.h"

// The class-name prefix of the views of the web-view package that the
// JavaScript application embeds; its views count as web views beside the
// platform's own "WK" and "_WK" classes.
inline constexpr const char* kMarquellWebViewClassPrefix = "RNCWebView";

// Whether `responder` edits text: a text view or text field (or subclass),
// or anything inside a web view. A missing responder does not edit.
bool responderIsTextEditing(const std::shared_ptr<ui::Responder>& responder);
// Whether `responder`, or anything on its responder chain, or (for a view)
// any of its superviews, is of a web-view class. No depth limit.
bool responderIsInsideWebView(const std::shared_ptr<ui::Responder>& responder);
// Whether a class name belongs to a web view: it begins with "WK", "_WK" or
// kMarquellWebViewClassPrefix (case-sensitive).
bool classNameIndicatesWebView(const std::string& name);
// The chord string of a key press: the set modifier words in the order cmd,
// shift, alt, ctrl, then the key, joined with "+" ("cmd+shift+k", "enter").
std::string MarquellSerializeChord(bool cmd, bool shift, bool alt, bool ctrl, const std::string& key);
