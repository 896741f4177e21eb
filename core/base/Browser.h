#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

// A message that a page sent through the page-script bridge (the global `app` object).
struct BridgeMessage
{
    QString name;
    QStringList args;
};

// What the program asks of an embedded browser. The QtWebEngine adapter implements it in the
// window layer; the collector logic, auto paging and the e-mail pass are written against it only,
// so unit tests can drive them with a fake.
class Browser : public QObject
{
    Q_OBJECT
public:
    using SourceVisitor = std::function<void(const QString& source)>;
    using ResultVisitor = std::function<void(const QVariant& result)>;
    // Answers whether the program handled a bridge message; unhandled is the default.
    using MessageHandler = std::function<bool(const BridgeMessage&)>;

    using QObject::QObject;
    ~Browser() override = default;

    virtual void loadUrl(const QUrl& url) = 0;
    // Runs a script in the main frame; the result, if any, is not waited for.
    virtual void executeScript(const QString& script) = 0;
    // Runs a script in the main frame and hands its result to the visitor later, on the main thread (an
    // invalid value when the script threw or answered nothing that converts). A browser that cannot read
    // results runs the script and answers the invalid value.
    virtual void evaluateScript(const QString& script, ResultVisitor visitor)
    {
        executeScript(script);
        visitor(QVariant());
    }
    // Asks for the main frame's source; the visitor is called later on the main thread.
    virtual void requestSource(SourceVisitor visitor) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    virtual QUrl currentUrl() const = 0;
    // Stops the page's load and every request it still has open.
    virtual void stopLoading() {}
    // The engine's process for the current page and the memory it holds of its own (resident, not file-backed):
    // what a page's documents, scripts, frames and fetched resources grow. Zeros when it cannot be told.
    struct ProcessMemory
    {
        qint64 pid = 0;
        qint64 kb = 0;
    };
    virtual ProcessMemory pageMemory() const { return {}; }
    // The Cookie header this browser's profile would send to the address, so that the program's own fetch
    // of an address the page asked for goes out as the page's did. Empty when the profile holds none (or
    // the browser keeps no cookies). Never for logs.
    virtual QByteArray cookieHeader(const QUrl& url) const
    {
        Q_UNUSED(url);
        return {};
    }
    // Reads the cookies the loaded page holds once more (the profile reports them late, or not at all for the
    // ones it kept from an earlier run), then calls `done`; at once where there is nothing to read.
    virtual void refreshCookies(std::function<void()> done) { done(); }

    void setMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }

Q_SIGNALS:
    void loadStarted(const QUrl& url);
    void loadEnded(const QUrl& url, bool ok);
    // Every request the page makes, seen when it goes out (only where request observation is on).
    void requestSeen(const QUrl& url);
    // Every bridge message, handled or not, after the handler has answered.
    void messageReceived(const BridgeMessage& message, bool handled);

protected:
    // Adapters call this for every bridge message; the handler's answer is what the page's
    // sender would learn, and the message is announced either way.
    bool deliverMessage(const BridgeMessage& message)
    {
        const bool handled = m_messageHandler ? m_messageHandler(message) : false;
        Q_EMIT messageReceived(message, handled);
        return handled;
    }

private:
    MessageHandler m_messageHandler;
};
