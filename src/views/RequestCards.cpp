/*
 * Draws one card per request from an agent and sends the user's choice back to the store. A shared
 * base builds the header and border and listens to the store; one kind of card decides permissions
 * on the spot, the other tells of questions, plans and finished work and mostly leads to the
 * session. On a store signal the card finds its item again by id, compares it with its copy and
 * refreshes only if something it uses has changed. Each concrete card does its first refresh at
 * the end of its own constructor, when all its widgets exist. Buttons work on copies of the item
 * or read the newest one, as the store may change during a press.
 */
#include "views/RequestCards.h"

#include "icons/SparkView.h"
#include "model/AgentStore.h"
#include "model/Fmt.h"
#include "model/Palette.h"
#include "platform/Clock.h"
#include "views/kit/AnimatedBorder.h"
#include "views/kit/AnimationClock.h"
#include "views/kit/CardParts.h"
#include "views/kit/DarkScheme.h"
#include "views/kit/FlowChips.h"
#include "views/kit/Fonts.h"
#include "views/kit/GlassBackground.h"
#include "views/kit/PillButton.h"
#include "views/QuestionPager.h"
#include "views/kit/TextView.h"
#include "views/kit/WrapLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Shared by the glass and the animated border, so that their corners coincide.
constexpr double radius = 18;

// Maps the style numbers that buttons() hands out: 0 is the quiet deny style, 1 the tinted one,
// and all others give the primary one. The colour has no effect on style 0.
PillButton::Kind kindOf(int style, const QColor& color) {
    switch (style) {
    case 0:
        return PillButton::Kind::secondary();
    case 1:
        return PillButton::Kind::tinted(color);
    default:
        return PillButton::Kind::primary(color);
    }
}
} // namespace

// A monospaced detail on a dark rounded plate, cut to a number of lines.
class DetailBox : public QWidget {
public:
    DetailBox(int maxLines, QWidget* parent) : QWidget(parent) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(8, 8, 8, 8);
        text_ = new TextView(this);
        text_->setFont(Fonts::mono(11));
        text_->setColor(DarkScheme::white(0.8));
        text_->setMaxLines(maxLines);
        box->addWidget(text_);
    }
    void setText(const QString& text) { text_->setText(text); }

protected:
    // The text is a child widget and paints after its parent, so this plate lies behind it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DarkScheme::black(0.35));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    TextView* text_;
};

// ---- RequestCard ----

RequestCard* RequestCard::make(AgentStore* store, const PermissionItem& item, QWidget* parent) {
    // These two kinds can be decided with buttons on the card. The rest, approval among them, get
    // a notice card.
    if (item.kind == PermissionItem::Kind::permission || item.kind == PermissionItem::Kind::chatApproval)
        return new PermissionCard(store, item, parent);
    return new NoticeCard(store, item, parent);
}

// Doesn't call refresh: during base construction a virtual call can't reach the derived class,
// whose widgets don't exist yet. Without a store the agent stays empty and the fallback name and
// colour apply.
RequestCard::RequestCard(AgentStore* store, const PermissionItem& item, QWidget* parent)
    : QWidget(parent), store_(store), item_(item), agent_(store ? store->agent(item.sessionId) : std::nullopt) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(11);

    headerRow_ = new QHBoxLayout;
    headerRow_->setSpacing(10);
    avatar_ = new SparkView(this);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = CardParts::label(this, Fonts::system(13, QFont::DemiBold), DarkScheme::white(1));
    subline_ = CardParts::label(this, Fonts::system(11), TextStyle::secondary());
    names->addWidget(name_);
    names->addWidget(subline_);
    headerRow_->addWidget(avatar_, 0, Qt::AlignVCenter);
    headerRow_->addLayout(names);
    // Derived cards append to this row after the stretch, which pushes their age label or icon to
    // the right edge.
    headerRow_->addStretch(1);
    column_->addLayout(headerRow_);

    new GlassBackground(this, radius);
    border_ = new AnimatedBorder(this, Palette::attention(), radius);

    // Both signals are needed: an agent can change its name or host while its request stays the
    // same.
    if (store_) {
        connect(store_, &AgentStore::requestsChanged, this, &RequestCard::follow);
        connect(store_, &AgentStore::agentsChanged, this, &RequestCard::follow);
    }
}

// An item can outlive or precede its agent's entry, so this and the next two helpers have an
// answer without one: colour index 0, "Agent" and "Claude".
QColor RequestCard::agentColor(const std::optional<Agent>& agent) {
    return Palette::color(agent ? agent->colorIndex : 0);
}

QString RequestCard::displayName(const std::optional<Agent>& agent) {
    return agent ? agent->name() : QStringLiteral("Agent");
}

QString RequestCard::hostLabel(const std::optional<Agent>& agent) {
    return agent ? agent->host().label() : QStringLiteral("Claude");
}

// Refreshes without comparing; follow does that first. Both copies are stored before the refresh,
// which reads them.
void RequestCard::setItem(const PermissionItem& item, const std::optional<Agent>& agent) {
    item_ = item;
    agent_ = agent;
    refresh();
}

namespace {
// Whether a card would look and act the same with `b` as with `a`: the store publishes on every hook
// event, and with many cards open, redoing each card on each event is what would stall the panel.
bool sameCard(const PermissionItem& a, const PermissionItem& b) {
    // Has to cover every item field that a card draws or acts on. A field left out here would let
    // a change in it go unnoticed, and the card would keep its old text or send an old item with a
    // press.
    return a.id == b.id && a.sessionId == b.sessionId && a.kind == b.kind && a.toolName == b.toolName &&
           a.title == b.title && a.detail == b.detail && a.options == b.options && a.suggestions == b.suggestions &&
           a.chatLabels == b.chatLabels && a.questions == b.questions && a.createdAt == b.createdAt &&
           a.reply == b.reply;
}

bool sameAgentLook(const std::optional<Agent>& a, const std::optional<Agent>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // Both have a value or both are empty at this point, so an empty first one means they are
    // equal. Otherwise the fields behind the name, the avatar, the colour and the button labels
    // decide.
    return !a || (a->id == b->id && a->colorIndex == b->colorIndex && a->name() == b->name() &&
                  a->host() == b->host() && a->desktopId == b->desktopId && a->chatUuid == b->chatUuid &&
                  a->isChat == b->isChat && a->isCowork == b->isCowork);
}
} // namespace

void RequestCard::follow() {
    if (!store_)
        return;
    // Once the item has left the store the card is on its way out: it keeps its last look.
    for (const PermissionItem& open : store_->requests()) {
        if (open.id == item_.id) {
            // Looked up by the session of the store's item rather than of the card's copy, which
            // may be out of date.
            const std::optional<Agent> agent = store_->agent(open.sessionId);
            // The usual case: the event concerned something else, and the card does no work.
            if (sameCard(open, item_) && sameAgentLook(agent, agent_))
                return;
            setItem(open, agent);
            return;
        }
    }
}

void RequestCard::setHeader(const QString& subline, const QColor& cardColor) {
    name_->setText(displayName(agent_));
    subline_->setText(subline);
    // Cards always show the avatar asking, whatever the agent does.
    SparkView::Look look;
    look.color = agentColor(agent_);
    look.status = AgentStatus::waiting;
    look.size = 26;
    // The seed comes from the agent's id, so it doesn't change between refreshes of the same
    // agent.
    look.seed = agent_ ? SparkView::seedFor(agent_->id) : 0;
    look.agentId = agent_ ? std::optional<QString>(agent_->id) : std::nullopt;
    look.colorIndex = agent_ ? agent_->colorIndex : 0;
    avatar_->set(look);
    // The border hears of a colour only when it differs from the last one, not on each refresh.
    if (cardColor != cardColor_) {
        cardColor_ = cardColor;
        border_->setColor(cardColor);
    }
}

// ---- PermissionCard ----

PermissionCard::PermissionCard(AgentStore* store, const PermissionItem& item, QWidget* parent)
    : RequestCard(store, item, parent) {
    age_ = CardParts::label(this, Fonts::mono(10, QFont::Medium), TextStyle::tertiary());
    headerRow_->addWidget(age_, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(5);
    // Wraps without a line limit, up to the bound every unlimited text has.
    title_ = new TextView(this);
    title_->setFont(Fonts::system(11.5, QFont::Medium));
    title_->setColor(DarkScheme::white(0.88));
    title_->setMaxLines(0);
    detail_ = new DetailBox(6, this);
    text->addWidget(title_);
    text->addWidget(detail_);
    column_->addLayout(text);

    // Stays empty here; rebuildButtons fills it during the first refresh.
    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(8);
    column_->addLayout(buttonRow_);

    footer_ = new LinkButton(QString(), Fonts::system(10.5), TextStyle::secondary(), this);
    column_->addWidget(footer_, 0, Qt::AlignHCenter);
    connect(footer_, &QAbstractButton::clicked, this, [this] {
        if (!store_)
            return;
        // Copied first, because the calls below run store code that can signal a change and have
        // follow replace item_.
        const PermissionItem item = item_;
        // A permission is first handed back to be answered in the terminal, then its session is
        // opened. A chat approval is left undecided and its chat is just opened.
        if (item.kind != PermissionItem::Kind::chatApproval)
            store_->decide(item, AgentStore::Decision::askInTerminal);
        // Tested again, since decide has run code outside the card in between.
        if (store_)
            store_->open(item.sessionId);
    });

    refresh();
}

// Without an agent a permission reads "Answer in the terminal instead"; with one outside the
// Claude app, the host's label takes that place.
QString PermissionCard::footerText(const PermissionItem& item, const std::optional<Agent>& agent) {
    if (item.kind == PermissionItem::Kind::chatApproval)
        return QStringLiteral("Open the chat instead");
    if (agent && agent->host().isClaudeApp())
        return QStringLiteral("Answer in the Claude app instead");
    return QStringLiteral("Answer in ") + (agent ? agent->host().label() : QStringLiteral("the terminal")) +
           QStringLiteral(" instead");
}

// Lists the wanted buttons without making widgets, so rebuildButtons can compare them with what is
// shown. Deny comes first with style 0, which the row's layout relies on. Each press holds its own
// copy of the item and a guarded store pointer, so it stays valid after this method returns.
QList<PermissionCard::Button> PermissionCard::buttons() const {
    QList<Button> out;
    const PermissionItem item = item_;
    QPointer<AgentStore> store = store_;
    if (item.kind == PermissionItem::Kind::chatApproval) {
        const auto add = [&](ChatApprovalButton which, int style) {
            // A chat offers only the choices it has labels for. With labels for deny and allowOnce
            // alone, the result is two buttons with styles 0 and 2.
            const auto it = item.chatLabels.find(which);
            if (it == item.chatLabels.end())
                return;
            out.append({it->second, style, [store, item, which] {
                            if (store)
                                store->decideChat(item, which);
                        }});
        };
        add(ChatApprovalButton::deny, 0);
        add(ChatApprovalButton::allowAlways, 1);
        add(ChatApprovalButton::allowOnce, 2);
        return out;
    }
    const auto decide = [store, item](AgentStore::Decision decision) {
        return [store, item, decision] {
            if (store)
                store->decide(item, decision);
        };
    };
    out.append({QStringLiteral("Deny"), 0, decide(AgentStore::Decision::deny)});
    // Without an always label there is no middle button, just Deny and Allow.
    if (const auto always = item.alwaysLabel())
        out.append({*always, 1, decide(AgentStore::Decision::allowAlways)});
    out.append({QStringLiteral("Allow"), 2, decide(AgentStore::Decision::allow)});
    return out;
}

void PermissionCard::rebuildButtons() {
    const QList<Button> wanted = buttons();
    QList<std::pair<QString, int>> shown;
    for (const Button& b : wanted)
        shown.append({b.text, b.style});
    const QColor color = agentColor(agent_);
    // With the same labels and styles in the same order the widgets stay and merely take the
    // agent's colour, so a refresh doesn't replace a button under the pointer.
    if (shown == shownButtons_) {
        for (int i = 0; i < buttonWidgets_.size(); ++i)
            buttonWidgets_[i]->setKind(kindOf(wanted[i].style, color));
    } else {
        shownButtons_ = shown;
        qDeleteAll(buttonWidgets_);
        buttonWidgets_.clear();
        // Removes what is left in the row, the stretches above all; they would otherwise pile up
        // with each rebuild.
        while (QLayoutItem* rest = buttonRow_->takeAt(0))
            delete rest;
        for (int i = 0; i < wanted.size(); ++i) {
            auto* button = new PillButton(kindOf(wanted[i].style, color), false, wanted[i].text, this);
            buttonRow_->addWidget(button);
            // A child created after its parent has been shown starts out hidden.
            button->show();
            // The deny button stands alone on the left.
            if (i == 0 && wanted[i].style == 0)
                buttonRow_->addStretch(1);
            buttonWidgets_.append(button);
        }
        // Without a leading deny button the stretch goes to the front, so the others still sit on
        // the right. With all three the row reads Deny, stretch, always, Allow.
        if (wanted.isEmpty() || wanted.first().style != 0)
            buttonRow_->insertStretch(0, 1);
    }
    // The press always acts on the newest copy of the item.
    for (int i = 0; i < buttonWidgets_.size(); ++i) {
        // Drops the press connected by an earlier refresh; otherwise one click would act on the
        // old item as well as the new one. Widget i and wanted[i] belong together, because both
        // lists have the same length and order here.
        buttonWidgets_[i]->disconnect(this);
        connect(buttonWidgets_[i], &QAbstractButton::clicked, this, wanted[i].press);
    }
}

void PermissionCard::refresh() {
    const bool chat = item_.kind == PermissionItem::Kind::chatApproval;
    setHeader(chat ? QStringLiteral("chat needs your OK") : QStringLiteral("wants to use ") + item_.toolName,
              Palette::attention());
    title_->setText(item_.title);
    // An empty detail hides the whole plate, which would otherwise remain as a dark empty bar.
    detail_->setVisible(!item_.detail.isEmpty());
    detail_->setText(item_.detail);
    rebuildButtons();
    footer_->setText(footerText(item_, agent_));
    refreshAge();
}

void PermissionCard::refreshAge() {
    // The item's creation time has to be on the same time base as the animation clock, as the age
    // is their plain difference.
    age_->setText(Fmt::ago(AnimationClock::shared().now() - item_.createdAt));
}

void PermissionCard::showEvent(QShowEvent* event) {
    RequestCard::showEvent(event);
    // Brings the age up to date at once, rather than leaving an old one until the first tick a
    // second later.
    refreshAge();
    AnimationClock::shared().run(this, this, 1.0, [this] { refreshAge(); });
}

// ---- NoticeCard ----

NoticeCard::NoticeCard(AgentStore* store, const PermissionItem& item, QWidget* parent)
    : RequestCard(store, item, parent) {
    icon_ = new SymbolLabel(symbol(item.kind), 14, cardColor(item.kind), this);
    headerRow_->addWidget(icon_, 0, Qt::AlignVCenter);

    title_ = new TextView(this);
    title_->setFont(Fonts::system(12, QFont::Medium));
    title_->setColor(DarkScheme::white(0.92));
    title_->setMaxLines(4);
    title_->setObjectName(QStringLiteral("title"));
    column_->addWidget(title_);

    // A lasting slot between the title and the detail. Its content is swapped as the item changes,
    // without disturbing the order of the column.
    areaBox_ = new QWidget(this);
    areaLayout_ = new QVBoxLayout(areaBox_);
    areaLayout_->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(areaBox_);

    // Two widgets for the same detail: refresh shows the plate for approvals and the plain line
    // for other kinds, never both.
    detailBox_ = new DetailBox(4, this);
    detailLine_ = new TextView(this);
    detailLine_->setFont(Fonts::system(10.5));
    detailLine_->setColor(TextStyle::secondary());
    detailLine_->setMaxLines(0);
    column_->addWidget(detailBox_);
    column_->addWidget(detailLine_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    dismiss_ = new PillButton(PillButton::Kind::secondary(), false, QStringLiteral("Dismiss"), this);
    primary_ = new PillButton(PillButton::Kind::primary(agentColor(agent_)), false, QString(), this);
    primary_->setSymbol(QStringLiteral("arrow.up.right"));
    footer->addWidget(dismiss_);
    footer->addStretch(1);
    footer->addWidget(primary_);
    column_->addLayout(footer);

    connect(dismiss_, &QAbstractButton::clicked, this, [this] {
        if (!store_)
            return;
        // A question asked in a turn is closed through its own store call; every other kind is
        // dismissed as a notice.
        if (item_.kind == PermissionItem::Kind::turnAsk)
            store_->closeTurnAsk(item_);
        else
            store_->dismissNotice(item_);
    });
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        if (!store_)
            return;
        // The copy keeps the kind and session of the item that was pressed, even if opening the
        // session makes the card follow a newer one.
        const PermissionItem item = item_;
        store_->open(item.sessionId);
        // Opening a finished session settles its notice. The other kinds still wait for an answer,
        // so this press leaves them in place.
        if (item.kind == PermissionItem::Kind::done && store_)
            store_->dismissNotice(item);
    });

    refresh();
}

QString NoticeCard::headline(const PermissionItem& item) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The kinds that break out share the tool wording below.
    switch (item.kind) {
    case PermissionItem::Kind::question:
        return QStringLiteral("has a question for you");
    case PermissionItem::Kind::plan:
        return QStringLiteral("has a plan for you to review");
    case PermissionItem::Kind::turnAsk:
        return QStringLiteral("is asking you");
    case PermissionItem::Kind::done:
        return QStringLiteral("is done");
    case PermissionItem::Kind::permission:
    case PermissionItem::Kind::approval:
    case PermissionItem::Kind::chatApproval:
        break;
    }
    return QStringLiteral("wants to use ") + item.toolName;
}

// With no agent known, an approval reads "Approve in Claude" and a question "Answer in Claude".
QString NoticeCard::buttonLabel(const PermissionItem& item, const std::optional<Agent>& agent) {
    if (item.kind == PermissionItem::Kind::done)
        return QStringLiteral("Open");
    if (item.kind == PermissionItem::Kind::approval)
        return QStringLiteral("Approve in ") + hostLabel(agent);
    return QStringLiteral("Answer in ") + hostLabel(agent);
}

QString NoticeCard::symbol(PermissionItem::Kind kind) {
    switch (kind) {
    case PermissionItem::Kind::question:
        return QStringLiteral("questionmark.bubble.fill");
    case PermissionItem::Kind::plan:
        return QStringLiteral("list.bullet.clipboard.fill");
    case PermissionItem::Kind::done:
        return QStringLiteral("checkmark.seal.fill");
    case PermissionItem::Kind::permission:
    case PermissionItem::Kind::approval:
    case PermissionItem::Kind::chatApproval:
    case PermissionItem::Kind::turnAsk:
        break;
    }
    return QStringLiteral("hand.raised.fill");
}

QColor NoticeCard::cardColor(PermissionItem::Kind kind) {
    return kind == PermissionItem::Kind::done ? Palette::liveGreen() : Palette::attention();
}

// The order matters: a question that can be answered here gets the pager even if it has no
// options. One that can't falls through and shows its options as chips, or nothing if there are
// none.
NoticeCard::Area NoticeCard::area() const {
    if (item_.kind == PermissionItem::Kind::question && store_ && store_->canAnswerInPin(item_))
        return Area::pager;
    if (item_.options.isEmpty())
        return Area::none;
    return item_.kind == PermissionItem::Kind::turnAsk ? Area::answers : Area::chips;
}

void NoticeCard::rebuildArea(Area area) {
    const QColor color = agentColor(agent_);
    // Answers are capped at four and chips at six; nine chips become six, while a shorter list is
    // taken whole.
    const QStringList options = area == Area::answers ? item_.options.mid(0, 4) : item_.options.mid(0, 6);
    // The pager is kept even when the item or colour has changed, since it takes both through
    // setItem. Chips and answers have no such update and are rebuilt when either differs.
    if (area == shownArea_ && (area == Area::pager || (options == shownOptions_ && color == shownColor_))) {
        if (pager_)
            pager_->setItem(item_, color);
        return;
    }
    shownArea_ = area;
    shownOptions_ = options;
    shownColor_ = color;
    delete areaWidget_;
    // Pointed at the widget just deleted if the pager was showing, so it must not survive the
    // switch.
    pager_ = nullptr;

    switch (area) {
    case Area::none:
        break;
    case Area::pager:
        areaWidget_ = pager_ = new QuestionPager(item_, color, store_, areaBox_);
        break;
    case Area::chips:
        // Nothing is connected to the chips: they show the options, and the answer is given in the
        // session.
        areaWidget_ = new FlowChips(options, color, areaBox_);
        break;
    case Area::answers: {
        areaWidget_ = new QWidget(areaBox_);
        auto* wrap = new WrapLayout(6, areaWidget_);
        for (const QString& option : options) {
            // The first answer is the suggested one.
            auto* button = new PillButton(option == item_.options.first() ? PillButton::Kind::primary(color)
                                                                          : PillButton::Kind::tinted(color),
                                          false, option, areaWidget_);
            wrap->addWidget(button);
            // The option is captured by value but the item is read at the press. These buttons
            // thus act on the newest item even if they weren't rebuilt for it.
            connect(button, &QAbstractButton::clicked, this, [this, option] {
                if (store_)
                    store_->answer(item_, option, [](std::optional<QString>) {});
            });
        }
        break;
    }
    }
    if (areaWidget_) {
        areaLayout_->addWidget(areaWidget_);
        areaWidget_->show();
    }
    // A hidden widget takes no room in a layout, so an empty area doesn't leave a second gap of 11
    // in the column.
    areaBox_->setVisible(area != Area::none);
}

void NoticeCard::refresh() {
    const QColor color = cardColor(item_.kind);
    setHeader(headline(item_), color);
    icon_->set(symbol(item_.kind), color);
    // Worked out once and used for both the title and the area, so the two can't disagree within
    // one refresh.
    const Area shown = area();
    title_->setVisible(shown != Area::pager);
    title_->setText(item_.title);
    rebuildArea(shown);

    const bool approval = item_.kind == PermissionItem::Kind::approval;
    // An approval with a detail shows it in monospace, cut to four lines; a plan's detail goes to
    // the line below, which has no such limit. An empty detail hides both.
    detailBox_->setVisible(approval && !item_.detail.isEmpty());
    detailLine_->setVisible(!approval && !item_.detail.isEmpty());
    detailBox_->setText(item_.detail);
    detailLine_->setText(item_.detail);

    // Label and colour are set on each refresh because both depend on the agent, which may turn up
    // or change after the card was made.
    primary_->setText(buttonLabel(item_, agent_));
    primary_->setKind(PillButton::Kind::primary(agentColor(agent_)));
}
