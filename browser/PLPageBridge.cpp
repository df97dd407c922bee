/*
 * Connects each web page to the program in both directions. A bootstrap script is injected at
 * document creation into every frame and defines the page-side API. The main frame exchanges
 * asynchronous messages with TPLPageBridge over a QWebChannel. Synchronous calls, and posts from
 * subframes, travel as prompt texts that start with PromptPrefix, which TPLBridgedPage hands to
 * HandlePrompt. Messages from the page reach OnProcessMessage only through Post's queued call,
 * with MessageOrigin set while the handler runs. Messages to the page first pass the process-wide
 * extension, then wait in FOutbox until the page's channel reports ready.
 */
#include "PLPageBridge.h"

#include "PLBrowserEngine.h"
#include "PLProtocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace
{
// Shared by every bridge in the process; InstallScripts reads the script only when a bridge is
// constructed, so a script set later reaches only bridges made afterwards.
IPLPageExtension *GExtension = nullptr;
QString GExtensionScript;
// Incremented once per bridge and never reused, which keeps BrowserId unique for the run.
int GNextBrowserId = 1;

QString ChannelLibrary()
{
    // Cached after the first successful read; if the resource cannot be opened the text stays
    // empty and the read is tried again on the next call.
    static QString text;
    if (text.isEmpty()) {
        QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (f.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(f.readAll());
    }
    return text;
}

// The channel library is wrapped in the closure so that page scripts see none
// of it; prompt and JSON are taken before any page script can replace them.
QString BootstrapScript()
{
    // The head ends inside the open closure, so the channel library pasted after it declares
    // QWebChannel in the same scope. call() expects the prompt answer to be a JSON object whose r
    // holds the result, and null, empty or unparsable answers give undefined. send() queues in
    // outbox until the channel object exists.
    static const char *const head = R"JS((function () {
'use strict';
if (Object.prototype.hasOwnProperty.call(window, '__plext')) return;
var PREFIX = '\u0001plext\u0001';
var MARK = '__plextProgramMessage';
var nativePrompt = window.prompt.bind(window);
var stringify = JSON.stringify, parse = JSON.parse;
var isMain = (window === window.top);
var listeners = [];
var bridge = null, outbox = [];
var transport = (isMain && typeof qt === 'object' && qt && qt.webChannelTransport) ? qt.webChannelTransport : null;
function toArray(args) { return Array.prototype.slice.call(args || []); }
function call(name, args) {
  var r = nativePrompt(PREFIX + stringify({k: 'call', n: String(name), a: toArray(args)}), '');
  if (r === null || r === undefined || r === '') return undefined;
  try { return parse(r).r; } catch (e) { return undefined; }
}
function send(name, args) {
  var a = toArray(args);
  if (!transport) { nativePrompt(PREFIX + stringify({k: 'post', n: String(name), a: a}), ''); return; }
  if (bridge) bridge.processMessage(String(name), a); else outbox.push([String(name), a]);
}
function dispatch(name, args) {
  for (var i = 0; i < listeners.length; i++) {
    try { listeners[i](name, args); } catch (e) { }
  }
  var msg = {}; msg[MARK] = true; msg.n = name; msg.a = args;
  for (var j = 0; j < window.frames.length; j++) {
    try { window.frames[j].postMessage(msg, '*'); } catch (e) { }
  }
}
if (!isMain) {
  window.addEventListener('message', function (e) {
    if (e.source !== window.parent || !e.data || e.data[MARK] !== true) return;
    dispatch(String(e.data.n), toArray(e.data.a));
  });
}
Object.defineProperty(window, '__plext', {
  value: Object.freeze({
    call: function (name) { return call(name, toArray(arguments).slice(1)); },
    send: function (name) { send(name, toArray(arguments).slice(1)); },
    onMessage: function (fn) { if (typeof fn === 'function') listeners.push(fn); },
    isMainFrame: isMain
  }),
  writable: false, configurable: false, enumerable: false
});
)JS";
    // Once connected, messages queued in outbox go out in order before ready(), so the bridge
    // flushes its own FOutbox only after the page's earlier sends; context_created, sent at the
    // end, is normally one of those queued messages.
    static const char *const tail = R"JS(
if (transport) {
  new QWebChannel(transport, function (channel) {
    bridge = channel.objects.plbridge;
    bridge.message.connect(function (name, args) { dispatch(name, args); });
    var pending = outbox; outbox = [];
    for (var i = 0; i < pending.length; i++) bridge.processMessage(pending[i][0], pending[i][1]);
    bridge.ready();
  });
}
if (isMain) send('context_created');
})();
)JS";
    // Rebuilt on every call; only the library text is cached.
    return QString::fromUtf8(head) + ChannelLibrary() + QString::fromUtf8(tail);
}

// DocumentCreation in MainWorld, subframes included: the scripts run before any page script in
// every frame and share the page's globals.
QWebEngineScript MakeScript(const QString &AName, const QString &ASource)
{
    QWebEngineScript s;
    s.setName(AName);
    s.setSourceCode(ASource);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(true);
    return s;
}
} // namespace

// Reached only from the main frame, the only frame that gets a transport; filtering happens in
// EndpointMessage.
void TPLBridgeEndpoint::processMessage(const QString &AName, const QVariantList &AArgs)
{
    if (FBridge)
        FBridge->EndpointMessage(AName, AArgs);
}

void TPLBridgeEndpoint::ready()
{
    if (FBridge)
        FBridge->EndpointReady();
}

// Publishes the endpoint under "plbridge", the name the bootstrap looks up in channel.objects,
// then installs the scripts, which apply to documents created from here on.
TPLPageBridge::TPLPageBridge(QWebEnginePage *APage)
    : FPage(APage), FBrowserId(GNextBrowserId++), FChannel(new QWebChannel(this)),
      FEndpoint(new TPLBridgeEndpoint(this))
{
    // The endpoint is constructed with the bridge pointer rather than a parent, so the parent is
    // set here to have Qt delete it with the bridge.
    FEndpoint->setParent(this);
    FChannel->registerObject(QStringLiteral("plbridge"), FEndpoint);
    // Same world as the bootstrap, so qt.webChannelTransport is visible to it.
    FPage->setWebChannel(FChannel, QWebEngineScript::MainWorld);
    InstallScripts();
}

TPLPageBridge::~TPLPageBridge()
{
    // Detaches the endpoint before Qt deletes the child objects, the channel and the endpoint.
    FChannel->deregisterObject(FEndpoint);
}

void TPLPageBridge::InstallScripts()
{
    QWebEngineScriptCollection &scripts = FPage->scripts();
    scripts.insert(MakeScript(QStringLiteral("plext-bridge"), BootstrapScript()));
    if (!GExtensionScript.isEmpty())
        scripts.insert(MakeScript(QStringLiteral("plext-extension"), GExtensionScript));
}

// The page's current URL stands as the origin, and log_debug is dropped.
void TPLPageBridge::EndpointMessage(const QString &AName, const QVariantList &AArgs)
{
    // The channel reaches the main frame only.
    if (FromPageAllowed(AName))
        Post(AName, AArgs, FPage->url());
}

bool TPLPageBridge::FromPageAllowed(const QString &AName)
{
    // Only the program writes its debug log.
    return AName != PLMsgLogDebug;
}

// FOutbox is moved out before anything is emitted, so the loop never walks a list that an emission
// could change. FReady stays true for later documents, whose messages are emitted at once.
void TPLPageBridge::EndpointReady()
{
    FReady = true;
    const auto pending = std::move(FOutbox);
    FOutbox.clear();
    for (const auto &m : pending)
        Q_EMIT FEndpoint->message(m.first, m.second);
}

void TPLPageBridge::PostFromPage(const QString &AName, const QVariantList &AArgs)
{
    // Within a call the calling frame speaks, even when its origin is unknown.
    Post(AName, AArgs, FInCall ? FCallOrigin : FPage->url());
}

// Delivery is deferred to the event loop, so the handler never runs inside an engine callback such
// as the prompt handler. With this as the context object, Qt drops the call if the bridge is
// destroyed before the event runs.
void TPLPageBridge::Post(const QString &AName, const QVariantList &AArgs, const QUrl &AOrigin)
{
    QMetaObject::invokeMethod(
        this,
        [this, AName, AArgs, origin = AOrigin]() {
            // Checked at delivery: a handler set after posting still gets the message, and one
            // cleared in the meantime drops it.
            if (!OnProcessMessage)
                return;
            // The handler may free the page and this bridge with it.
            QPointer<TPLPageBridge> self(this);
            // FMessageOrigin is meaningful only for the length of this handler call.
            FMessageOrigin = origin;
            OnProcessMessage(AName, AArgs);
            if (self)
                FMessageOrigin = QUrl();
        },
        Qt::QueuedConnection);
}

// The extension sees each outgoing message first and may consume it. Before the first ready() the
// message waits in FOutbox. After that it goes out as the endpoint's message signal, which the
// main frame hands to listeners and relays to subframes.
void TPLPageBridge::SendProcessMessage(const QString &AName, const QVariantList &AArgs)
{
    if (GExtension && GExtension->ProgramMessage(*this, AName, AArgs))
        return;
    if (!FReady) {
        FOutbox.append({AName, AArgs});
        return;
    }
    Q_EMIT FEndpoint->message(AName, AArgs);
}

void TPLPageBridge::RunStatement(const QString &AStatement)
{
    // MainWorld is the bootstrap's world, so $plapp and $plparser are reachable from the
    // statement.
    FPage->runJavaScript(AStatement, QWebEngineScript::MainWorld);
}

// Claims every prefixed text, even a malformed or unanswered one, so such prompts never show a
// dialog; with AHandled false the prompt yields null, which call() turns into undefined.
bool TPLPageBridge::HandlePrompt(const QString &AText, const QUrl &AOrigin, QString &AResult, bool &AHandled)
{
    AHandled = false;
    if (!AText.startsWith(PromptPrefix))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(AText.mid(PromptPrefix.size()).toUtf8());
    // Prefixed text that is not a JSON object is claimed but left unanswered.
    if (!doc.isObject())
        return true;
    const QJsonObject o = doc.object();
    const QString kind = o.value(QLatin1String("k")).toString();
    const QString name = o.value(QLatin1String("n")).toString();
    // Missing keys give an empty kind, name and array, so an unknown kind falls through to the
    // final true.
    const QJsonArray args = o.value(QLatin1String("a")).toArray();
    // The engine gives an empty origin for a frame of opaque origin; that
    // frame is never taken for the page it sits in.
    if (kind == QLatin1String("post")) {
        if (FromPageAllowed(name))
            Post(name, args.toVariantList(), AOrigin);
        // Answered "{}" whether or not the name passed FromPageAllowed.
        AResult = QStringLiteral("{}");
        AHandled = true;
    } else if (kind == QLatin1String("call") && GExtension) {
        QJsonValue result = QJsonValue::Undefined;
        // FCallOrigin and FInCall hold only while NativeCall runs, so PostFromPage inside it
        // credits posts to the calling frame rather than the main page.
        FCallOrigin = AOrigin;
        FInCall = true;
        const bool handled = GExtension->NativeCall(*this, name, args, result);
        FInCall = false;
        FCallOrigin = QUrl();
        if (handled) {
            QJsonObject answer;
            // An undefined result leaves out r, so call() returns undefined; a result of true
            // gives {"r":true}.
            if (!result.isUndefined())
                answer.insert(QLatin1String("r"), result);
            AResult = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
            AHandled = true;
        }
    }
    return true;
}

void TPLPageBridge::SetExtension(IPLPageExtension *AExtension)
{
    GExtension = AExtension;
}
IPLPageExtension *TPLPageBridge::Extension()
{
    return GExtension;
}
void TPLPageBridge::SetExtensionScript(const QString &AScript)
{
    GExtensionScript = AScript;
}
QString TPLPageBridge::ExtensionScript()
{
    return GExtensionScript;
}

// Every page is built on the engine's shared profile, and its creation is reported to
// TPLBrowserEngine, paired with PageDestroyed in the destructor.
TPLBridgedPage::TPLBridgedPage(QObject *AParent) : QWebEnginePage(TPLBrowserEngine::Profile(), AParent)
{
    TPLBrowserEngine::PageCreated();
    setAudioMuted(true);
    // Made last, once the base page exists, since the bridge's constructor sets this page's web
    // channel and scripts.
    FBridge = std::make_unique<TPLPageBridge>(this);
}

// The connection is never removed; once called, every later certificate error of this page is
// accepted.
void TPLBridgedPage::AcceptAnyCertificate()
{
    // As the program's own downloads do; only for pages the user never sees.
    connect(this, &QWebEnginePage::certificateError,
            [](QWebEngineCertificateError error) { error.acceptCertificate(); });
}

TPLBridgedPage::~TPLBridgedPage()
{
    // Detaches the channel before the bridge deletes it, so the page keeps no pointer to a deleted
    // channel.
    setWebChannel(nullptr);
    FBridge.reset();
    TPLBrowserEngine::PageDestroyed();
}

// For example, a link from an https page to a file: URL is refused, while a local page may open
// another local one and a typed local path is allowed.
bool TPLBridgedPage::acceptNavigationRequest(const QUrl &AUrl, NavigationType AType, bool AIsMainFrame)
{
    // A local page would run with the extension and could read the disk; only
    // the program (or the user typing it) opens one.
    if (AUrl.isLocalFile() && AType != NavigationTypeTyped && !url().isLocalFile())
        return false;
    return QWebEnginePage::acceptNavigationRequest(AUrl, AType, AIsMainFrame);
}

bool TPLBridgedPage::javaScriptPrompt(const QUrl &ASecurityOrigin, const QString &AMsg,
                                      const QString &ADefaultValue, QString *AResult)
{
    QString answer;
    bool handled = false;
    // Bridge prompts are answered or refused without a dialog, whether or not dialogs are
    // suppressed.
    if (FBridge && FBridge->HandlePrompt(AMsg, ASecurityOrigin, answer, handled)) {
        if (handled && AResult)
            *AResult = answer;
        return handled;
    }
    // Returning false cancels the prompt, so the page's prompt() yields null.
    if (Suppressed())
        return false;
    return QWebEnginePage::javaScriptPrompt(ASecurityOrigin, AMsg, ADefaultValue, AResult);
}

void TPLBridgedPage::javaScriptAlert(const QUrl &ASecurityOrigin, const QString &AMsg)
{
    // A suppressed alert is dropped without any answer to the page.
    if (!Suppressed())
        QWebEnginePage::javaScriptAlert(ASecurityOrigin, AMsg);
}

bool TPLBridgedPage::javaScriptConfirm(const QUrl &ASecurityOrigin, const QString &AMsg)
{
    // A suppressed confirm answers false, as if the user had cancelled.
    if (Suppressed())
        return false;
    return QWebEnginePage::javaScriptConfirm(ASecurityOrigin, AMsg);
}
