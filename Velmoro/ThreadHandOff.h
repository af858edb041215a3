#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// Work that our code hands from one thread to another through Qt: a task
// given to the global thread pool, a call queued to an object of the GUI
// thread. Qt orders both through locks of its own (the pool's queue, the
// receiving thread's event queue), which the thread checker does not see, as
// Qt is not built with it. In its build (ZOR_TSAN) the hand-off is marked on
// a key: HandOver before the work leaves this thread, TakeOver where the
// other thread takes it up. Elsewhere both are nothing.

#if defined(ZOR_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

inline void HandOver([[maybe_unused]] const void* key)
{
#if defined(ZOR_TSAN)
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void TakeOver([[maybe_unused]] const void* key)
{
#if defined(ZOR_TSAN)
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// The key of every call queued to an object of the GUI thread: they all pass
// through that thread's one event queue, in the order in which they were made.
inline const void* GuiQueue()
{
    static const char key = 0;
    return &key;
}

// The key of every task given to Qt's global thread pool.
inline const void* PoolQueue()
{
    static const char key = 0;
    return &key;
}

// Set on a thread while it gives a function to the pool (RunOnPool).
inline thread_local bool givingToPool = false;

// A function object whose copies and moves mark the pool's hand-off: made
// by the thread that gives it to the pool, each is handed over once made;
// made on the pool thread (QtConcurrent moves the function there before it
// calls it, so the function's own first line would come too late), each
// takes the hand-off over before it reads what it copies.
template <typename Function>
class PoolFunction
{
public:
    explicit PoolFunction(Function function)
        : _function(std::move(function))
    {
        Made();
    }
    PoolFunction(const PoolFunction& other)
        : _function(Taken(other)._function)
    {
        Made();
    }
    PoolFunction(PoolFunction&& other) noexcept(std::is_nothrow_move_constructible_v<Function>)
        : _function(std::move(Taken(other)._function))
    {
        Made();
    }
    PoolFunction& operator=(const PoolFunction&) = delete;
    PoolFunction& operator=(PoolFunction&&) = delete;
    ~PoolFunction() = default;

    auto operator()() { return _function(); }

private:
    template <typename Other>
    static Other& Taken(Other& other)
    {
        if (!givingToPool)
            TakeOver(PoolQueue());
        return other;
    }
    static void Made()
    {
        if (givingToPool)
            HandOver(PoolQueue());
    }

    Function _function;
};

// QtConcurrent::run of the function on Qt's global thread pool, the hand-off
// marked. The future is the caller's to keep or to drop.
template <typename Function>
auto RunOnPool(Function&& function)
{
    struct Giving
    {
        Giving() { givingToPool = true; }
        ~Giving() { givingToPool = false; }
    } giving;
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             PoolFunction<std::decay_t<Function>>(std::forward<Function>(function)));
}

// The widget changes a task makes in a row, handed to the GUI thread as one
// queued call instead of one call each. Every queued call wakes the GUI
// thread, and a card data load makes well over a hundred of them between its
// card commands, which the task's own commands then waited behind. While a
// batch is open on a thread, the calls that thread queues to objects of
// another thread through WidgetCall, WidgetPicture and CallInThreadOf are
// kept in the order they were made and posted together when the batch closes
// or is flushed; a call by name (InvokeByName), whose arguments cannot be
// kept, posts what the batch holds first. A call made on the object's own
// thread runs at once as before. A batch opened while another is open on the
// thread joins it. Calls to an object deleted before they arrive are dropped,
// as Qt drops the queued calls of a deleted object.
class GuiBatch
{
public:
    GuiBatch()
        : _joined(open != nullptr)
    {
        if (!_joined)
            open = this;
    }
    GuiBatch(const GuiBatch&) = delete;
    GuiBatch& operator=(const GuiBatch&) = delete;
    ~GuiBatch()
    {
        if (_joined)
            return;
        Flush();
        open = nullptr;
    }

    // Whether a call queued now to context goes into this thread's batch.
    static bool Holds(const QObject* context)
    {
        return open != nullptr && context != nullptr && context->thread() != QThread::currentThread();
    }

    static void Add(QObject* context, std::function<void()> call)
    {
        open->_calls.push_back([context = QPointer<QObject>(context), call = std::move(call)] {
            if (context)
                call();
        });
    }

    // Posts what this thread's open batch holds, if any.
    static void Flush();

private:
    inline static thread_local GuiBatch* open = nullptr;
    std::vector<std::function<void()>> _calls;
    bool _joined;
};

// QMetaObject::invokeMethod of a method by name on an object of the GUI
// thread, with the hand-off marked: the window takes it up as its queued
// call arrives (Velmoro::event); Qt's own widgets need nothing taken up.
template <typename... Arguments>
bool InvokeByName(QObject* receiver, const char* method, Qt::ConnectionType type, Arguments... arguments)
{
    if (GuiBatch::Holds(receiver))
        GuiBatch::Flush();
    HandOver(GuiQueue());
    return QMetaObject::invokeMethod(receiver, method, type, arguments...);
}

// A function object for a call queued to an object of the GUI thread:
// handed over each time it is made (Qt moves it into the queued call, on the
// calling thread, after anything the caller could mark), taken over when it
// is called, before it reads what it holds.
template <typename Call>
class QueuedCall
{
public:
    explicit QueuedCall(Call call)
        : _call(std::move(call))
    {
        HandOver(GuiQueue());
    }
    QueuedCall(const QueuedCall& other)
        : _call(other._call)
    {
        HandOver(GuiQueue());
    }
    QueuedCall(QueuedCall&& other) noexcept(std::is_nothrow_move_constructible_v<Call>)
        : _call(std::move(other._call))
    {
        HandOver(GuiQueue());
    }
    QueuedCall& operator=(const QueuedCall&) = delete;
    QueuedCall& operator=(QueuedCall&&) = delete;
    ~QueuedCall() = default;

    void operator()()
    {
        TakeOver(GuiQueue());
        _call();
    }

private:
    Call _call;
};

// Calls call in the thread of context (an object of the GUI thread): at once
// on that thread and queued from another (Qt::AutoConnection), or always
// queued (Qt::QueuedConnection).
template <typename Call>
void CallInThreadOf(QObject* context, Call&& call, Qt::ConnectionType type = Qt::AutoConnection)
{
    if ((type == Qt::AutoConnection || type == Qt::QueuedConnection) && GuiBatch::Holds(context)) {
        GuiBatch::Add(context, std::forward<Call>(call));
        return;
    }
    QMetaObject::invokeMethod(context, QueuedCall<std::decay_t<Call>>(std::forward<Call>(call)), type);
}

inline void GuiBatch::Flush()
{
    if (open == nullptr || open->_calls.empty())
        return;
    // Posted to the application object, which outlives every widget: a
    // widget deleted meanwhile drops only its own calls. The GUI thread's
    // queued calls arrive in the order they were posted, whatever their
    // receiver.
    auto post = [calls = std::exchange(open->_calls, {})] {
        for (const auto& call : calls)
            call();
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), QueuedCall<decltype(post)>(std::move(post)),
                              Qt::QueuedConnection);
}
