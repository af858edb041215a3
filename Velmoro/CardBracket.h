#pragma once

#include <memory>

#include "Terminal/card/Card.h"
#include "Terminal/card/SecureChannelType.h"

// The bracket around one conversation with a card: a PC/SC transaction begun
// by the constructor, a secure channel opened in it with Open or OpenBest,
// and on every way out (also after an exception) the channel dropped and the
// transaction ended. Failures while closing are logged on "Velmoro" and never
// thrown, so that the conversation's own result or exception stands. Used on
// the GUI thread (the PIN dialog) and on pool threads (tasks); the card's own
// lock serialises it with other card work.
class CardBracket
{
public:
    // Begins the transaction; throws what BeginTransaction throws (nothing is
    // then left to close). An empty card gives a bracket that does nothing.
    explicit CardBracket(std::shared_ptr<Zor::Middleware::Terminal::Card> card);
    ~CardBracket();

    CardBracket(const CardBracket&) = delete;
    CardBracket& operator=(const CardBracket&) = delete;

    // Opens a channel of this type (SetSecureChannel); throws what that throws.
    void Open(Zor::Middleware::Terminal::SecureChannelType type);
    // Opens the best channel the card accepts (OpenBestSecureChannel) without
    // waiting for the reader to notice a card pulled out meanwhile: such a
    // card may give -1 here. A caller that must tell the two apart (a task,
    // never the GUI thread) asks CardStaysPresent after the failure.
    void OpenBest();
    // Drops the channel and ends the transaction now; later calls do nothing.
    void Close() noexcept;

    const std::shared_ptr<Zor::Middleware::Terminal::Card>& Card() const { return _card; }

private:
    std::shared_ptr<Zor::Middleware::Terminal::Card> _card;
    bool _open = false;
};

// Whether a failed opening waits for the reader's notice of a pulled card.
enum class RemovalNotice
{
    Awaited,
    NotAwaited,
};

// Inside the card's transaction: asks for the local channel (4), then for
// types 3 and 2, and keeps the first that opens. -13 (card gone) is thrown at
// once. When none opened and the card records no open channel either, throws
// -1 "Unable to open secure channel." (translated); with the notice awaited,
// -13 instead for a card that CardStaysPresent finds gone.
void OpenBestSecureChannel(Zor::Middleware::Terminal::Card& card, RemovalNotice notice = RemovalNotice::Awaited);

// Whether the card is still in its reader. A card pulled out fails its
// commands as internal errors until the reader's next poll notices it: the
// reader is given up to a second for that. True also when nothing can be
// known.
bool CardStaysPresent(Zor::Middleware::Terminal::Card& card);
