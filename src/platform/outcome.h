#pragma once
#include <QString>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Why something failed: a kind a caller may act on (an exit status, a retry) and a text for
// the person reading it.
template <class Kind> struct Failure {
    Kind kind {};
    QString text;
};

// Failures outside mail; most callers only show the text.
enum class FailureKind {
    None,
    Failed,
    Busy, // held by another program (a lock)
};

// A failure whose text is all a caller needs.
inline Failure<FailureKind> failed(QString text) { return {FailureKind::Failed, std::move(text)}; }

// A value, or why there is none. Every function that can fail returns one, so the failure is
// looked at or visibly thrown away.
template <class T, class Kind = FailureKind> class [[nodiscard]] Outcome {
public:
    // Anything a T is made of, as a function returning T would take it.
    template <
        class U,
        std::enable_if_t<
            std::is_constructible_v<
                T,
                U &&> && !std::is_same_v<std::decay_t<U>, Failure<Kind>> && !std::is_same_v<std::decay_t<U>, Outcome>,
            int> = 0>
    Outcome(U &&value) : m_state(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Outcome(Failure<Kind> failure) : m_state(std::in_place_index<1>, std::move(failure)) { }
    static Outcome failure(Kind kind, QString text) { return Failure<Kind> {kind, std::move(text)}; }

    bool ok() const { return m_state.index() == 0; }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const T *operator->() const { return &value(); }
    Kind kind() const { return ok() ? Kind {} : std::get<1>(m_state).kind; }
    QString text() const { return ok() ? QString() : std::get<1>(m_state).text; }
    // The failure, to be passed on as another outcome's.
    Failure<Kind> why() const { return {kind(), text()}; }

private:
    std::variant<T, Failure<Kind>> m_state;
};

template <class Kind> class [[nodiscard]] Outcome<void, Kind> {
public:
    Outcome() = default;
    Outcome(Failure<Kind> failure) : m_failure(std::move(failure)) { }
    static Outcome failure(Kind kind, QString text) { return Failure<Kind> {kind, std::move(text)}; }

    bool ok() const { return !m_failure; }
    Kind kind() const { return m_failure ? m_failure->kind : Kind {}; }
    QString text() const { return m_failure ? m_failure->text : QString(); }
    // The failure, to be passed on as another outcome's.
    Failure<Kind> why() const { return {kind(), text()}; }

private:
    std::optional<Failure<Kind>> m_failure;
};

// Done, or why not.
using Done = Outcome<void>;
