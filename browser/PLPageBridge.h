#pragma once

// How page scripts talk to the program.
//
// Every page gets, at document creation and in every frame, a bootstrap script
// that defines the hidden object `window.__plext`, followed by the extension
// script that builds `$plapp` and `$plparser` on it:
//   __plext.send(name, ...)  a process message to the program (asynchronous).
//                            The main frame sends it over the page's QWebChannel
//                            (held in the page until the channel is up);
//                            subframes have no channel and post it through the
//                            synchronous channel below. The program gets each
//                            frame's messages in the order sent, as if they came
//                            through the main frame. The bootstrap itself sends
//                            "context_created" for each main-frame document.
//   __plext.call(name, ...)  a native function that returns a value at once,
//                            for example isProcessAborted(). It is a
//                            window.prompt whose text starts with PromptPrefix;
//                            the page's prompt handler answers it in the browser
//                            process while the script waits, so the value is
//                            there when the call returns (undefined when not
//                            handled). This works in the main frame and in
//                            subframes, cross-origin ones included. It does not
//                            work in a frame sandboxed without "allow-modals" or
//                            while a page is being unloaded (Chromium suppresses
//                            dialogs there): such calls give undefined.
//   __plext.onMessage(fn)    fn(name, args) for each message from the program.
//                            The main frame gets them over the channel and relays
//                            them with postMessage to the subframes that exist at
//                            that moment (a frame accepts them only from its
//                            parent). Messages sent before the page's first
//                            document is connected wait in the bridge; later
//                            ones go to the current document.

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>
#include <functional>
#include <memory>

class QWebChannel;
class TPLPageBridge;

// The program side of the extension's native functions (one for the program).
class IPLPageExtension
{
public:
    virtual ~IPLPageExtension() = default;
    // A synchronous call from a page script; false when not handled.
    virtual bool NativeCall(TPLPageBridge &ABridge, const QString &AName, const QJsonArray &AArgs,
                            QJsonValue &AResult) = 0;
    // A message the program sends to the page; true when the extension consumed
    // it (for example "set_app_var") and the page need not see it.
    virtual bool ProgramMessage(TPLPageBridge &, const QString &, const QVariantList &) { return false; }
};

// The object published on the page's web channel. Only these two entry points
// are reachable from the page.
class TPLBridgeEndpoint : public QObject
{
    Q_OBJECT
public:
    explicit TPLBridgeEndpoint(TPLPageBridge *ABridge) : FBridge(ABridge) {}
    Q_INVOKABLE void processMessage(const QString &AName, const QVariantList &AArgs);
    Q_INVOKABLE void ready();
Q_SIGNALS:
    void message(const QString &AName, const QVariantList &AArgs);

private:
    TPLPageBridge *FBridge;
};

class TPLPageBridge : public QObject
{
    Q_OBJECT
public:
    static inline const QString PromptPrefix = QStringLiteral("\x01plext\x01");

    explicit TPLPageBridge(QWebEnginePage *APage);
    ~TPLPageBridge() override;

    QWebEnginePage *Page() const { return FPage; }
    // Unique in this program run; the session keys of a browser end with it.
    int BrowserId() const { return FBrowserId; }

    // Messages from the page, one at a time from the event loop and never from
    // inside an engine callback. The handler may free the page.
    std::function<void(const QString &AName, const QVariantList &AArgs)> OnProcessMessage;

    // Queues a message as if the page had sent it (used by the extension's
    // native functions that send messages). It comes from the frame of the
    // synchronous call that runs now, else from the main frame's page.
    void PostFromPage(const QString &AName, const QVariantList &AArgs);
    // While OnProcessMessage runs: the security origin of the frame that sent
    // the message. Empty when that frame's origin is opaque (data:, sandboxed
    // frames) or not known: such a message belongs to no site.
    const QUrl &MessageOrigin() const { return FMessageOrigin; }
    // A message to the page ("set_app_var", the "browser_dialog" reply).
    void SendProcessMessage(const QString &AName, const QVariantList &AArgs);
    // Runs a statement in the main frame, in the page's own script world.
    void RunStatement(const QString &AStatement);

    // For the page's prompt handler: true when AText belongs to the bridge
    // (AResult then holds the answer, AHandled whether there is one).
    bool HandlePrompt(const QString &AText, const QUrl &AOrigin, QString &AResult, bool &AHandled);
    // While a synchronous call runs: the security origin of the frame that made
    // it, which may differ from the main frame's site; empty as MessageOrigin.
    const QUrl &CallOrigin() const { return FCallOrigin; }

    // False for the messages only the program sends ("log_debug").
    static bool FromPageAllowed(const QString &AName);

    static void SetExtension(IPLPageExtension *AExtension);
    static IPLPageExtension *Extension();
    // The extension script text injected after the bootstrap into new pages.
    static void SetExtensionScript(const QString &AScript);
    static QString ExtensionScript();

private:
    friend class TPLBridgeEndpoint;
    void EndpointMessage(const QString &AName, const QVariantList &AArgs);
    void EndpointReady();
    void InstallScripts();
    void Post(const QString &AName, const QVariantList &AArgs, const QUrl &AOrigin);

    QWebEnginePage *FPage;
    int FBrowserId;
    QWebChannel *FChannel;
    TPLBridgeEndpoint *FEndpoint;
    bool FReady = false;
    QUrl FCallOrigin;
    bool FInCall = false;
    QUrl FMessageOrigin;
    QList<std::pair<QString, QVariantList>> FOutbox;
};

// A page with the bridge installed; every page of the program is one. Its
// JavaScript dialogs (other than the bridge's prompts) follow DialogsSuppressed.
// A web page cannot open local files in it, as a page or in a frame. An
// invalid certificate gives the engine's error page unless
// AcceptAnyCertificate was called.
class TPLBridgedPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit TPLBridgedPage(QObject *AParent = nullptr);
    ~TPLBridgedPage() override;
    TPLPageBridge *Bridge() const { return FBridge.get(); }
    // For the windowless parser browsers only.
    void AcceptAnyCertificate();

    std::function<bool()> DialogsSuppressed;

protected:
    bool acceptNavigationRequest(const QUrl &AUrl, NavigationType AType, bool AIsMainFrame) override;
    bool javaScriptPrompt(const QUrl &ASecurityOrigin, const QString &AMsg, const QString &ADefaultValue,
                          QString *AResult) override;
    void javaScriptAlert(const QUrl &ASecurityOrigin, const QString &AMsg) override;
    bool javaScriptConfirm(const QUrl &ASecurityOrigin, const QString &AMsg) override;

private:
    bool Suppressed() const { return DialogsSuppressed && DialogsSuppressed(); }
    std::unique_ptr<TPLPageBridge> FBridge;
};
