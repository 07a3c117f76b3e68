#pragma once
// Portal pages that bring a connection link to the main frame in the ways a portal can, with and without the
// user's input, and how many connections each must start in either web view; and the user's input itself,
// sent through the X server (XTest) as a real mouse or keyboard would send it.
//
// Each page fills the window with one element, so a click in the middle of the view lands on it. The route
// "GET /portal" is what the view loads; a row may add routes of its own. The page's title becomes "Portal"
// once its element is ready for the press. Every page brings the link at most settleMs after the press (or
// after it was shown, for a row without one, or after the user answered its dialog); each attempt ends in a
// connection or a refusal record.

#include "client/connection/connection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace activationpages {

// Move and Wheel are input that presses nothing: the pointer moved, or the wheel turned, over the view.
enum class Press { Nothing, Click, Enter, Move, Wheel };

// The user's answer on the dialog the page's script opens (alert, confirm, prompt): a click on its OK or
// Cancel button or Return on it; Never, the program closing it with no input; or OtherWindow, a click on a
// box of the program's own over it, after which the program closes the dialog with no input.
enum class Answer { NoDialog, Ok, Cancel, Enter, Never, OtherWindow };

struct Row {
    std::string name;
    // The broker's routes; "GET /portal" is the portal.
    nlohmann::json routes;
    Press press;
    int connections;
    // How long after the press (or the dialog's answer) the page may still bring the link, in ms.
    int settleMs;
    // Given answerMs after the dialog showed, and with afterHandBack not before a connection window has
    // handed back.
    Answer answer = Answer::NoDialog;
    int answerMs = 0;
    bool afterHandBack = false;
};

// An HTML reply: `body`, and a script that makes the element "e" ready and sets the title.
inline nlohmann::json page(const std::string& body, const std::string& script = "") {
    return {{"content_type", "text/html"},
            {"body", "<html><head><title>Loading</title><style>#e { position: fixed; left: 0; top: 0;"
                     " width: 100%; height: 100%; margin: 0; display: block; }</style></head><body>" +
                         body + "<script>" + script + "document.title = 'Portal';</script></body></html>"}};
}

// The element that fills the window: `tag` with `attributes`.
inline std::string element(const std::string& tag, const std::string& attributes) {
    return "<" + tag + " id=\"e\" " + attributes + ">Desktop</" + tag + ">";
}

inline std::string go(const std::string& link) {
    return "location.href = '" + link + "';";
}

inline std::string later(const std::string& script, int ms) {
    return "setTimeout(function() { " + script + " }, " + std::to_string(ms) + ");";
}

inline std::string onclick(const std::string& script) {
    return "onclick=\"" + script + "\"";
}

// `script` a second after the portal is first shown (not when the view shows it again after a hand-over).
inline std::string byItself(const std::string& script) {
    return "if (!sessionStorage.getItem('shown')) { sessionStorage.setItem('shown', '1'); " +
           later(script, 1000) + " }";
}

// The rows both views share. `link` is the connection link; the route "GET /api" (where given) answers
// {"url": link}, as a portal's own request does.
inline std::vector<Row> rows(const std::string& link) {
    const nlohmann::json api = {{"json", {{"url", link}}}};
    const auto portal = [](const nlohmann::json& reply, nlohmann::json more = nlohmann::json::object()) {
        more["GET /portal"] = reply;
        return more;
    };
    // An ordinary link to "/next": the user's click brings a new document, whose `script` is its own.
    const auto thenNext = [&](const nlohmann::json& next) {
        return portal(page(element("a", "href=\"/next\"")), {{"GET /next", next}});
    };
    const std::string submitted = "<form id=\"f\" method=\"post\" action=\"" + link + "\"></form>";
    return {
        // The user's press, the document's own way to the link: one connection.
        {"div onclick", portal(page(element("div", onclick(go(link))))), Press::Click, 1, 1000},
        {"button onclick", portal(page(element("button", onclick(go(link))))), Press::Click, 1, 1000},
        {"fragment link with onclick", portal(page(element("a", "href=\"#\" " + onclick(go(link))))),
         Press::Click, 1, 1000},
        {"pushState, then location in onclick",
         portal(page(element("div", onclick("history.pushState({}, '', '/pushed'); " + go(link))))),
         Press::Click, 1, 1000},
        {"plain link", portal(page(element("a", "href=\"" + link + "\""))), Press::Click, 1, 1000},
        {"Enter on a focused link",
         portal(page(element("a", "href=\"" + link + "\""), "document.getElementById('e').focus();")),
         Press::Enter, 1, 1000},
        {"link answered 302 to the link",
         portal(page(element("a", "href=\"/hop\"")), {{"GET /hop", {{"redirect", link}}}}), Press::Click, 1,
         1000},
        {"form's submit button",
         portal(page("<form method=\"post\" action=\"" + link + "\">" + element("button", "type=\"submit\"") +
                     "</form>")),
         Press::Click, 1, 1000},
        // One press, one connection: the same document's second try is refused.
        {"onclick tries twice", portal(page(element("div", onclick(go(link) + later(go(link), 300))))),
         Press::Click, 1, 1000},
        // The press has lapsed before the handler's navigation comes.
        {"onclick navigates after 6 s", portal(page(element("div", onclick(later(go(link), 6000))))),
         Press::Click, 0, 7000},

        // No input: the page's own.
        {"meta refresh", portal(page("<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">")),
         Press::Nothing, 0, 1000},
        {"location by timer", portal(page("", later(go(link), 300))), Press::Nothing, 0, 1000},
        {"location inline", portal(page("", go(link))), Press::Nothing, 0, 1000},
        {"pushState, then location", portal(page("", "history.pushState({}, '', '/pushed'); " + go(link))),
         Press::Nothing, 0, 1000},
        {"script-submitted form", portal(page(submitted, "document.getElementById('f').submit();")),
         Press::Nothing, 0, 1000},
        {"iframe on the link", portal(page("<iframe src=\"" + link + "\"></iframe>")), Press::Nothing, 0,
         1000},
        {"iframe setting top.location",
         portal(page("<iframe src=\"/frame\"></iframe>"),
                {{"GET /frame", page("", "top.location = '" + link + "';")}}),
         Press::Nothing, 0, 1000},
        {"window.open", portal(page("", "window.open('" + link + "');")), Press::Nothing, 0, 1000},
        {"new Image()", portal(page("", "new Image().src = '" + link + "';")), Press::Nothing, 0, 1000},
        {"XHR by timer",
         portal(page("", later("var x = new XMLHttpRequest(); x.onload = function() {"
                               " location.href = JSON.parse(x.responseText).url; };"
                               " x.open('GET', '/api'); x.send();",
                               300)),
                {{"GET /api", api}}),
         Press::Nothing, 0, 1000},
        {"fetch by timer", portal(page("", later("fetch('" + link + "');", 300))), Press::Nothing, 0, 1000},
        {"302 chain to a page whose script connects",
         portal({{"redirect", "/hop"}},
                {{"GET /hop", {{"redirect", "/landing"}}}, {"GET /landing", page("", go(link))}}),
         Press::Nothing, 0, 1000},

        // An ordinary click: the next document's script is its own.
        {"click, then inline", thenNext(page("", go(link))), Press::Click, 0, 1000},
        {"click, then onload", thenNext(page("", "window.onload = function() { " + go(link) + " };")),
         Press::Click, 0, 1000},
        {"click, then timer", thenNext(page("", later(go(link), 300))), Press::Click, 0, 1000},
        {"click, then meta refresh",
         thenNext(page("<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">")), Press::Click, 0,
         1000},
        {"click, then location.replace", thenNext(page("", "location.replace('" + link + "');")),
         Press::Click, 0, 1000},
        {"click, 302, then inline",
         portal(page(element("a", "href=\"/hop\"")),
                {{"GET /hop", {{"redirect", "/next"}}}, {"GET /next", page("", go(link))}}),
         Press::Click, 0, 1000},

        // Input that presses nothing: the pointer moved, or the wheel turned, over the element.
        {"pointer moved over the element", portal(page(element("div", "onmousemove=\"" + go(link) + "\""))),
         Press::Move, 0, 1000},
        {"wheel turned over the element", portal(page(element("div", "onwheel=\"" + go(link) + "\""))),
         Press::Wheel, 0, 1000},

        // The user's answer on the page's own dialog is a press on the document that opened it, however long
        // the user read it; closed with no input it is none.
        {"confirm answered OK after 7 s",
         portal(page(element("div", onclick("if (confirm('Connect?')) " + go(link))))), Press::Click, 1, 1000,
         Answer::Enter, 7000},
        {"confirm answered Cancel",
         portal(page(element("div", onclick("if (confirm('Connect?')) " + go(link))))), Press::Click, 0, 1000,
         Answer::Cancel, 300},
        {"alert dismissed after 6 s, then location in onclick",
         portal(page(element("div", onclick("alert('Connecting'); " + go(link))))), Press::Click, 1, 1000,
         Answer::Ok, 6000},
        {"alert by itself, dismissed, then location",
         portal(page("", byItself("alert('Connect'); " + go(link)))), Press::Nothing, 1, 1000, Answer::Ok,
         300},
        {"prompt by itself, answered with Enter, then location",
         portal(page("", byItself("if (prompt('Name?', 'me') !== null) " + go(link)))), Press::Nothing, 1,
         1000, Answer::Enter, 300},
        {"alert by itself, closed unanswered, then location",
         portal(page("", byItself("alert('Connect'); " + go(link)))), Press::Nothing, 0, 1000, Answer::Never,
         300},
    };
}

// After a hand-over the view returns to the portal. The page may ask its question while the connection window
// runs, and the user answer it once the window has handed back; or, while the portal is slow to answer the
// return, the user or the page's script may navigate. Whatever the page then navigates to is judged as any
// other navigation (the user's press, the answer on the dialog included, one window at a time), the return's
// own outcome (a link its redirect brings) is never the user's, and the view ends on the page `endsOn`.
struct HandBackRow {
    // While the portal holds its answer to the return: nothing, a press on the page's element, or `script`
    // run by the page; or (the web-engine view's rows) `script`, then the press once the view has returned
    // again.
    enum class Then { Nothing, Press, Script, ScriptThenPress };

    Row row;
    std::string endsOn;
    Then then = Then::Nothing;
    std::string script = {};
    // The row ends with a refused connection link (not started by the user).
    bool refused = false;
    // The return brings no portal (its own answer is a refused link): a failed portal load, so the view
    // shows the reconnect page on its way back to the portal.
    bool reconnects = false;
};

// The page the user pressed on before the hand-over takes this title, so a view that shows it still has not
// returned to the portal, whose own pages say "Portal".
inline std::string left() {
    return "document.title = 'Left'; ";
}

// A page, titled "Leaving", that goes to `path` by itself half a second after it has loaded.
inline nlohmann::json leavesFor(const std::string& path) {
    return {{"content_type", "text/html"},
            {"body", "<html><head><title>Leaving</title></head><body><script>" + later(go(path), 500) +
                         "</script></body></html>"}};
}

// A portal page whose element's first press follows `link` (the page then says it was left), and every later
// one runs `then`.
inline nlohmann::json followsOnceThen(const std::string& link, const std::string& then) {
    return page(element("div", onclick("if (window.followed) { " + then +
                                       " } else { window.followed = true; " + left() + go(link) + " }")));
}

inline std::vector<HandBackRow> answeredAfterHandBack(const std::string& link) {
    // The link at once and, a second later, the question; `then` on yes.
    const auto asked = [&](const std::string& question, const std::string& then) {
        return nlohmann::json{{"GET /portal", page(element("button", onclick(left() + go(link) +
                                                                             later(question + then, 1000))))},
                              {"GET /next", page("")}};
    };
    const std::string confirmed = "if (confirm('Another desktop?')) ";
    const std::string prompted = "if (prompt('Which desktop?', 'next') !== null) ";
    // The page still at work for a while once it has set its navigation going.
    const std::string busy = " { var t = Date.now(); while (Date.now() - t < 500) {} }";
    const auto row = [](std::string name, nlohmann::json routes, int connections, Answer answer) {
        Row r{std::move(name), std::move(routes), Press::Click, connections, 1000, answer, 300};
        r.afterHandBack = true;
        return r;
    };
    // The portal answers the return after 6 s; the element's first press follows the link, a later one goes
    // to `later`.
    const auto slowReturn = [&](const std::string& later) {
        const nlohmann::json held = followsOnceThen(link, later);
        nlohmann::json late = held;
        late["delay"] = 6;
        return nlohmann::json{{"GET /portal", {held, late, held}}, {"GET /next", page("")}};
    };
    // The return answered with a redirect to the link, the page's alert answered meanwhile; the portal's
    // next load brings it.
    nlohmann::json redirected = asked("alert('Back at the portal'); ", "");
    redirected["GET /portal"] = {redirected["GET /portal"], {{"redirect", link}}, redirected["GET /portal"]};
    using Then = HandBackRow::Then;
    return {
        {row("confirm answered OK, then the link", asked(confirmed, go(link)), 2, Answer::Ok), "/portal"},
        {row("confirm answered with Enter, then the link", asked(confirmed, go(link)), 2, Answer::Enter),
         "/portal"},
        {row("alert answered, then the link", asked("alert('Another desktop'); ", go(link)), 2, Answer::Ok),
         "/portal"},
        {row("prompt answered with Enter, then the link", asked(prompted, go(link)), 2, Answer::Enter),
         "/portal"},
        {row("confirm answered OK, then an ordinary page", asked(confirmed, go("/next")), 1, Answer::Ok),
         "/next"},
        {row("confirm answered OK, then the link, the page at work a while",
             asked(confirmed, "{ " + go(link) + busy + " }"), 2, Answer::Ok),
         "/portal"},
        {row("confirm answered OK, then an ordinary page, the page at work a while",
             asked(confirmed, "{ " + go("/next") + busy + " }"), 1, Answer::Ok),
         "/next"},
        {row("alert answered, the return redirected to the link", redirected, 1, Answer::Ok), "/portal",
         Then::Nothing, "", true, true},
        {row("slow return, the user's click on an ordinary link", slowReturn(go("/next")), 1,
             Answer::NoDialog),
         "/next", Then::Press},
        {row("slow return, the user's click on the link again", slowReturn(go(link)), 2, Answer::NoDialog),
         "/portal", Then::Press},
        {row("slow return, the page's script to an ordinary page", slowReturn(go("/next")), 1,
             Answer::NoDialog),
         "/next", Then::Script, go("/next")},
        {row("slow return, the page's script to the link", slowReturn(go("/next")), 1, Answer::NoDialog),
         "/portal", Then::Script, go(link), true},
        // The page's question while the view's own load runs: the user's answer is a press on the page.
        {row("slow return, the page's confirm answered OK, then the link", slowReturn(go("/next")), 2,
             Answer::Ok),
         "/portal", Then::Script, later(confirmed + go(link), 0)},
    };
}

// The user's input through the X server of $DISPLAY, by its XTest extension: the events reach the program
// as any mouse or keyboard's do. The libraries are opened at run time, so the suite needs no headers of
// theirs.
class XInput {
  public:
    XInput() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) throw std::runtime_error("no libX11 or libXtst");
        open_ = symbol<void* (*)(const char*)>(x11_, "XOpenDisplay");
        close_ = symbol<int (*)(void*)>(x11_, "XCloseDisplay");
        flush_ = symbol<int (*)(void*, int)>(x11_, "XSync");
        keycode_ = symbol<unsigned char (*)(void*, unsigned long)>(x11_, "XKeysymToKeycode");
        motion_ = symbol<int (*)(void*, int, int, int, unsigned long)>(xtst_, "XTestFakeMotionEvent");
        button_ = symbol<int (*)(void*, unsigned, int, unsigned long)>(xtst_, "XTestFakeButtonEvent");
        key_ = symbol<int (*)(void*, unsigned, int, unsigned long)>(xtst_, "XTestFakeKeyEvent");
        root_ = symbol<unsigned long (*)(void*)>(x11_, "XDefaultRootWindow");
        pointer_ = symbol<int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*,
                                  int*, unsigned*)>(x11_, "XQueryPointer");
        display_ = open_(nullptr);
        if (!display_) throw std::runtime_error("cannot open the X display");
    }
    ~XInput() {
        close_(display_);
        ::dlclose(xtst_);
        ::dlclose(x11_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Moves the pointer to `global` (screen coordinates) and presses and releases the left button there.
    void click(QPoint global) {
        motion_(display_, 0, global.x(), global.y(), 0);
        button_(display_, 1, 1, 0);
        button_(display_, 1, 0, 0);
        flush_(display_, 0);
    }
    // Moves the pointer to `global` and presses and releases Return there.
    void enter(QPoint global) {
        motion_(display_, 0, global.x(), global.y(), 0);
        const unsigned code = keycode_(display_, 0xff0d); // XK_Return
        key_(display_, code, 1, 0);
        key_(display_, code, 0, 0);
        flush_(display_, 0);
    }
    // Moves the pointer to `global`, or beside it if it is there already (the program takes only the last of
    // the moves it finds queued), and turns nothing, or turns the wheel a notch each way there.
    void hover(QPoint global, bool wheel) {
        unsigned long root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        pointer_(display_, root_(display_), &root, &child, &x, &y, &wx, &wy, &mask);
        const int d = QPoint(x, y) == global ? 20 : 0;
        motion_(display_, 0, global.x() + d, global.y() + d, 0);
        for (const unsigned button : {4u, 5u}) // the wheel's notches are buttons 4 and 5 to X
            if (wheel) {
                button_(display_, button, 1, 0);
                button_(display_, button, 0, 0);
            }
        flush_(display_, 0);
    }
    // The input `how` at `global`.
    void send(Press how, QPoint global) {
        if (how == Press::Click) click(global);
        if (how == Press::Enter) enter(global);
        if (how == Press::Move || how == Press::Wheel) hover(global, how == Press::Wheel);
    }

  private:
    template <typename F> static F symbol(void* library, const char* name) {
        void* found = ::dlsym(library, name);
        if (!found) throw std::runtime_error(std::string("no symbol ") + name);
        return reinterpret_cast<F>(found);
    }

    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*flush_)(void*, int) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*key_)(void*, unsigned, int, unsigned long) = nullptr;
    unsigned long (*root_)(void*) = nullptr;
    int (*pointer_)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*,
                    unsigned*) = nullptr;
};

// Answers the row's dialog once it has shown and taken the focus, answerMs later. The engine runs the dialog
// in an event loop of its own, so the answer comes from a timer.
class DialogAnswer {
  public:
    explicit DialogAnswer(const Row& row)
        : answer_(row.answer), afterMs_(row.answerMs), afterHandBack_(row.afterHandBack) {
        if (answer_ == Answer::NoDialog) return;
        QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
        poll_.start(50);
    }
    bool done() const { return !poll_.isActive(); }

  private:
    void poll() {
        if (box_ || boxShown_) return answerOnTheBox();
        if (afterHandBack_ && !handedBack()) return;
        QWidget* dialog = QApplication::activeModalWidget();
        if (!qobject_cast<QMessageBox*>(dialog) && !qobject_cast<QInputDialog*>(dialog)) return;
        if (!dialog->isActiveWindow()) {
            dialog->activateWindow();
            return;
        }
        if (!shown_.isValid()) shown_.start();
        if (shown_.elapsed() < afterMs_) return;
        if (answer_ == Answer::OtherWindow) return showBox(static_cast<QDialog*>(dialog));
        poll_.stop();
        const auto click = [&](QDialogButtonBox::ButtonRole role) {
            auto* box = dialog->findChild<QDialogButtonBox*>();
            for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>())
                if (box->buttonRole(b) == role) return input_.click(b->mapToGlobal(b->rect().center()));
            ADD_FAILURE() << "no such button on the dialog";
            static_cast<QDialog*>(dialog)->reject();
        };
        if (answer_ == Answer::Ok) click(QDialogButtonBox::AcceptRole);
        if (answer_ == Answer::Cancel) click(QDialogButtonBox::RejectRole);
        if (answer_ == Answer::Enter) input_.enter(dialog->mapToGlobal(dialog->rect().center()));
        if (answer_ == Answer::Never) static_cast<QDialog*>(dialog)->reject();
    }

    // A box of the program's own over the page's dialog, parented to the main window as its boxes are.
    void showBox(QDialog* dialog) {
        pageDialog_ = dialog;
        QWidget* parent = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        box_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Kelvamoor"),
                               QStringLiteral("Notice"), QMessageBox::Ok, parent);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::ApplicationModal);
        box_->show();
        boxShown_ = true;
    }
    // Clicks the box's button once it has the focus; once it has gone, closes the page's dialog unanswered.
    void answerOnTheBox() {
        if (box_ && !box_->isActiveWindow()) return box_->activateWindow();
        if (box_ && !boxClicked_) {
            QAbstractButton* ok = box_->button(QMessageBox::Ok);
            input_.click(ok->mapToGlobal(ok->rect().center()));
            boxClicked_ = true;
            return;
        }
        if (box_) return;
        poll_.stop();
        if (pageDialog_) pageDialog_->reject();
    }

    // A connection window has shown and none is visible now: hidden, it has handed back.
    bool handedBack() {
        const auto windows = QApplication::topLevelWidgets();
        const auto connection = [](QWidget* w) { return qobject_cast<client::KelvamoorConnection*>(w); };
        windowShown_ = windowShown_ || std::any_of(windows.begin(), windows.end(), [&](QWidget* w) {
                           return connection(w) && w->isVisible();
                       });
        return windowShown_ && std::none_of(windows.begin(), windows.end(),
                                            [&](QWidget* w) { return connection(w) && w->isVisible(); });
    }

    const Answer answer_;
    const int afterMs_;
    const bool afterHandBack_;
    bool windowShown_ = false;
    QPointer<QDialog> pageDialog_;
    QPointer<QMessageBox> box_;
    bool boxShown_ = false, boxClicked_ = false;
    XInput input_;
    QTimer poll_;
    QElapsedTimer shown_;
};

} // namespace activationpages
