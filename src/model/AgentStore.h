#pragma once

#include "hooks/HookPayload.h"
#include "hooks/PendingReply.h"
#include "model/BridgeTypes.h"
#include "model/Models.h"
#include "model/Records.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class DesktopLinks;
class DesktopSessionIndex;
class ReplierService;
class IconChoice;

// The one model: every agent and open card, the panel's own flags, the plan usage and the event log.
// Lives on the main thread; every operation is called there. Each published property has a getter and a
// change signal that fires only on a real change.
class AgentStore : public QObject {
    Q_OBJECT

public:
    enum class Decision { allow, allowAlways, deny, askInTerminal };

    // "The distant past" for dates that were never set: 1 January of year 1, in seconds since 1970.
    static constexpr double distantPast = -62135596800.0;

    explicit AgentStore(QObject* parent = nullptr);
    ~AgentStore() override;

    // The live store, or nullptr; never keeps it alive.
    static AgentStore* current();

    // ---- Published state ----
    const QList<Agent>& agents() const { return agents_; }
    const QList<PermissionItem>& requests() const { return requests_; }
    bool collapsed() const { return collapsed_; }
    void setCollapsed(bool on);
    bool hooksInstalled() const { return hooksInstalled_; }
    void setHooksInstalled(bool on);
    quint16 port() const { return port_; }
    void setPort(quint16 port);
    bool composing() const { return composing_; }
    void setComposing(bool on);
    const std::optional<QString>& notice() const { return notice_; }
    bool pickingIcons() const { return pickingIcons_; }
    void setPickingIcons(bool on);
    const std::optional<PlanUsage>& usage() const { return usage_; }
    const std::optional<QString>& replyingTo() const { return replyingTo_; }
    void setReplyingTo(const std::optional<QString>& id);
    bool usageRefreshing() const { return usageRefreshing_; }
    bool usageRefreshMissed() const { return usageRefreshMissed_; }
    const QList<std::pair<double, double>>& fiveHourSamples() const { return fiveHourSamples_; }
    const QHash<QUuid, int>& questionStep() const { return questionStep_; }
    void setQuestionStep(const QHash<QUuid, int>& steps);

    // ---- Callbacks filled by the composition root; each is skipped while unset ----
    std::function<void()> onNewRequest;
    std::function<void()> onFinished;
    std::function<void(const QString& path)> trackTranscript;
    std::function<void(std::function<void(bool)> done)> refreshUsage;
    std::function<void(ChatApprovalButton, const QString& chatUuid, std::function<void(bool)> done)> pressChatButton;

    // The Claude app's Code-session index; none means no look-ups. Not owned.
    void setDesktopSessions(DesktopSessionIndex* index) { desktopSessions_ = index; }
    // The Claude app's deep links and its typing service; none means nothing is opened or typed. Not owned.
    void setDesktopLinks(DesktopLinks* links) { desktopLinks_ = links; }
    void setReplier(ReplierService* replier) { replier_ = replier; }
    // The user's icon choice (not owned); without it the store leaves icons alone.
    void setIconChoice(IconChoice* choice) { iconChoice_ = choice; }

    // Parts of the panel to draw in screenshot mode; none means all.
    std::optional<QSet<QString>> shotParts;
    // Demo mode: no session-index look-ups, no saving of pins or chats.
    bool isDemo = false;

    // ---- Core ----
    // The first agent with exactly this id.
    std::optional<Agent> agent(const QString& id) const;
    void celebrate(const QString& id);
    void log(const QString& text);
    void showNotice(const QString& text, double seconds);
    // A problem the user must hear of (a file that could not be saved or read): said in the panel's
    // notice, the event log and on standard error.
    void reportTrouble(const QString& text);
    const QStringList& eventLog() const { return eventLog_; }
    bool isDismissed(const QString& id) const { return dismissed_.contains(id); }

    // Delayed work (notice hiding, attention cards) is stamped with a due time on the clock; the timer
    // runs what is due. Tests advance the test clock and call this instead of waiting.
    void runDueWork();

    // ---- Hook intake and permissions ----
    // The server hands over posts whose texts it has already bounded; a bare JSON object is bounded here.
    void handleHook(const HookPayload& payload);
    void handleHook(const QJsonObject& payload);
    void handlePermission(const HookPayload& payload, PendingReplyPtr reply);
    void handlePermission(const QJsonObject& payload, PendingReplyPtr reply);
    void decide(const PermissionItem& item, Decision decision);
    // Claude Code's decision JSON for a permission card; empty for askInTerminal.
    static QByteArray decisionBody(const PermissionItem& item, Decision decision);

    // ---- Question, plan, turn-ask and done cards ----
    void showQuestion(const QString& sessionId, const QString& tool, const QJsonObject& input);
    void showTurnAsk(const QString& sessionId, const QString& question, const QStringList& answers);
    void showDone(const QString& sessionId);
    void settleQuestion(const PermissionItem& item);
    void dismissNotice(const PermissionItem& item);
    void closeTurnAsk(const PermissionItem& item);
    void dismiss(const QString& id);

    // ---- Replies and actions in the Claude app ----
    // Completions bring nothing on success, else a short note for the panel.
    using Done = std::function<void(std::optional<QString> note)>;
    void answer(const PermissionItem& item, const QString& text, Done done);
    bool canAnswerInPin(const PermissionItem& item) const;
    void answerQuestion(const PermissionItem& item, const QStringList& choices, Done done);
    void open(const QString& id);
    void reply(const QString& id, const QString& text, Done done);
    void decideChat(const PermissionItem& item, ChatApprovalButton button);

    // ---- Demo ----
    // Fills a fresh store with the sample agents, cards and usage; `arguments` is the command line.
    void loadDemo(const QStringList& arguments);

    // ---- Persistence, pins, pauses and ageing ----
    void savePins();
    void loadPins();
    void saveChats();
    void loadChats();
    void setPinned(const QString& id, bool on);
    void setPaused(const QString& id, bool on);
    static void clearPauses();
    void prune();
    void refreshTitles();
    // The folder of the pause markers the hook script reads.
    static QString pausedDir();
    // Whether a session id may name a pause marker: the one check between payload text and a path.
    static bool isValidMarkerId(const QString& id);

    // ---- Plan usage, merging, ordering and the state report ----
    // Plan usage. applyStatusLine returns the text the status-line route answers ("5h 24% · 7d 41%").
    QString applyStatusLine(const QJsonObject& json);
    void applyAppUsage(const UsageReading& reading);
    void loadSavedUsage();
    // Reads the Claude app's usage history, only while no usage is known at all.
    void loadUsageHistory();
    // A user-asked refresh: spins for at least 0.6 s, flags a miss for 8 s.
    void refreshUsageNow();
    // Pace of the 5-hour figure in percent per hour, from the samples of the last hour.
    std::optional<double> fiveHourRate() const;

    // Watcher merging: each record merged twice publishes nothing the second time.
    void applyTranscript(const TranscriptUpdate& update);
    // The transcript watcher sends an update only when it changed, so the transcript rules that follow the
    // clock (working until 12 s of quiet, the "Quiet for" age, the removal of a question card the transcript
    // does not show) merge the last update again when their next deadline comes. The timer is armed only
    // while such a deadline is pending; tests advance the test clock and call this.
    void runTranscriptDeadlines();
    void applyCowork(const CoworkUpdate& update);
    void applyChats(const QList<ChatInfo>& chats);
    void applyChatScreen(const std::optional<ChatScreen>& screen);

    // Ordering, sections, totals and the state report; computed on every read.
    enum class Section { pinned, needsYou, working, idle };
    // "Pinned", "Needs you", "Working", "Idle": the heading the panel shows.
    static QString rawValue(Section section);
    QList<Agent> sortedAgents() const;
    QList<std::pair<Section, QList<Agent>>> sections() const;
    Section section(const Agent& agent) const;
    qint64 totalTokens() const;
    qint64 lastHourTokens() const;
    int waitingCount() const;
    qint64 maxTokens() const;
    QString debugState() const;

Q_SIGNALS:
    void agentsChanged();
    void requestsChanged();
    void collapsedChanged();
    void hooksInstalledChanged();
    void portChanged();
    void composingChanged();
    void noticeChanged();
    void pickingIconsChanged();
    void usageChanged();
    void replyingToChanged();
    void usageRefreshingChanged();
    void usageRefreshMissedChanged();
    void fiveHourSamplesChanged();
    void questionStepChanged();

private:
    friend class AgentStoreTestAccess;

    // ---- Core ----
    int ensure(const QString& id);
    void update(const QString& id, const std::function<void(Agent&)>& change);
    // Late work (a delayed card, a completion, a decision) changes an agent only while it still exists.
    void updateIfPresent(const QString& id, const std::function<void(Agent&)>& change);
    void movePin(Agent& to);
    int indexOf(const QString& id) const;
    void dropRequests(const QString& sessionId, bool keepingTurnAsk);
    // Publishing helpers: each notifies only on a real change (cards compared field by field).
    void setAgents(const QList<Agent>& agents);
    void setRequests(const QList<PermissionItem>& requests);
    void removeRequests(const std::function<bool(const PermissionItem&)>& which);
    void appendRequest(const PermissionItem& item);
    void setNotice(const std::optional<QString>& text);
    void setUsage(const std::optional<PlanUsage>& usage);
    void setUsageRefreshing(bool on);
    void setUsageRefreshMissed(bool on);
    void setFiveHourSamples(const QList<std::pair<double, double>>& samples);
    // Un-collapses the panel and calls onNewRequest.
    void announceRequest();
    // Schedules `fn` `seconds` from now; a non-empty key replaces the pending work of that key.
    void after(double seconds, const QString& key, std::function<void()> fn);
    void cancel(const QString& key);
    void armDueTimer();

    // ---- Hook intake ----
    void removeRequest(const QUuid& id);
    void attentionDue(const QString& sessionId, const QString& message);
    bool hasOpenCard(const QString& sessionId, bool exceptDone = true) const;

    // ---- Cards ----
    // A new card that no held request backs: answered through the shared connection-less reply.
    PermissionItem noticeCard(const QString& sessionId, PermissionItem::Kind kind, const QString& toolName,
                              const QString& title) const;
    void addSettleKey(const QString& key);

    // ---- Replies and actions ----
    // A question card's answer went through: next question, or the card is settled and closed.
    void questionAnswered(const PermissionItem& item, int step);

    // ---- Persistence ----
    void restPinned(double now, const QSet<QString>& busy);
    // Every file of the store is written and read through these. A failed save is said once until one
    // succeeds again; a damaged file is moved aside (and said) before anything is written over it.
    bool saveFile(const QString& path, const QByteArray& data);
    std::optional<QJsonDocument> loadFile(const QString& path);
    void setAside(const QString& path, const QString& what);
    QSet<QString> failingSaves_;
    // Damaged files that could not be moved aside: never written over.
    QSet<QString> keptOff_;
    QString troubleNotice_;

    // ---- Plan usage ----
    // The reading's figures over the current ones, figure by figure; stamped now and live.
    PlanUsage mergedUsage(std::optional<double> five, std::optional<double> fiveResets, std::optional<double> seven,
                          std::optional<double> sevenResets) const;
    // Takes merged figures: samples the 5-hour figure and saves a real change.
    void setUsageFigures(const PlanUsage& usage);
    void saveUsage();

    // ---- Watcher merging ----
    void coworkCards(const CoworkUpdate& update);
    void chatApprovalCard(const ChatScreen& screen);
    // The Cowork and chat-page sources send a record only when it changed: the same record again is
    // already merged and changes nothing.
    QHash<QString, CoworkUpdate> lastCowork_;
    // The transcript watcher sends every followed file on every poll. An update equal to the last one
    // merged, for an agent left as that merge left it, changes nothing unless time matters to it (see
    // applyTranscript).
    struct MergedTranscript {
        TranscriptUpdate update;
        Agent agent;
        // When the clock next changes what this update gives.
        std::optional<double> due;
    };
    QHash<QString, MergedTranscript> lastTranscript_;
    bool transcriptChangesNothing(const TranscriptUpdate& update) const;
    void mergeTranscript(const TranscriptUpdate& update);
    std::optional<double> transcriptDeadline(const TranscriptUpdate& update, double now) const;
    void armTranscriptTimer();
    QTimer transcriptTimer_;
    bool runningDeadlines_ = false;
    std::optional<ChatScreen> lastChatScreen_;

    // ---- Published fields ----
    QList<Agent> agents_;
    QList<PermissionItem> requests_;
    bool collapsed_ = false;
    bool hooksInstalled_ = false;
    quint16 port_ = 0;
    bool composing_ = false;
    std::optional<QString> notice_;
    bool pickingIcons_ = false;
    std::optional<PlanUsage> usage_;
    std::optional<QString> replyingTo_;
    bool usageRefreshing_ = false;
    bool usageRefreshMissed_ = false;
    QList<std::pair<double, double>> fiveHourSamples_;
    QHash<QUuid, int> questionStep_;

    // ---- Internal fields ----
    double lastFinishSound_;
    int nextColor_ = 0;
    QSet<QString> dismissed_;
    // Shared by every card that no held request backs; answering it sends nothing.
    const PendingReplyPtr noticeReply_;
    QHash<QString, double> settledQuestions_;
    std::optional<QString> onScreenChat_;
    QHash<QString, double> chatSeenAt_;
    QStringList eventLog_;
    QSet<QString> closedAsks_;
    bool pinsChanged_ = false;
    QHash<QString, double> unpinnedAt_;
    double pinsSavedAt_;

    // ---- What the store remembers of sessions after their agents go ----
    // The earliest time each session is known to have existed: a pin moves only to a newer session.
    QHash<QString, double> firstSeen_;
    void noteFirstSeen(const QString& id, double at);
    // Older sessions whose pin moved to a newer session of the same Claude-app session; their records and
    // events are ignored until they start again.
    QSet<QString> superseded_;
    // Sessions that ended and have not started again or taken a new prompt.
    QSet<QString> ended_;
    // Hook events (other than notifications) and decisions heard per session: delayed work checks whether
    // the session moved on meanwhile.
    QHash<QString, quint64> heard_;

    DesktopSessionIndex* desktopSessions_ = nullptr;
    DesktopLinks* desktopLinks_ = nullptr;
    ReplierService* replier_ = nullptr;
    IconChoice* iconChoice_ = nullptr;

    struct DueWork {
        double at;
        QString key;
        std::function<void()> fn;
    };
    QList<DueWork> dueWork_;
    QTimer dueTimer_;
};
