#pragma once
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// Why something failed: a kind a caller may act on (an exit status, a retry) and a text for
// the person reading it.
template <class Kind> struct Failure {
    Kind kind {};
    QString text;
};

// Failures outside mail; most callers only show the text.
enum class Fault {
    None,
    Failed,
    Busy, // held by another program (a lock)
};

// A failure whose text is all a caller needs.
inline Failure<Fault> failed(QString text) { return {Fault::Failed, std::move(text)}; }

// A value, or why there is none. Every function that can fail returns one, so the failure is
// looked at or visibly thrown away.
template <class T, class Kind = Fault> class [[nodiscard]] Outcome {
public:
    Outcome(T value) : m_state(std::move(value)) { }
    Outcome(Failure<Kind> failure) : m_state(std::move(failure)) { }
    static Outcome failure(Kind kind, QString text) { return Failure<Kind> {kind, std::move(text)}; }

    bool ok() const { return m_state.index() == 0; }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const T *operator->() const { return &value(); }
    Kind kind() const { return ok() ? Kind {} : std::get<1>(m_state).kind; }
    QString text() const { return ok() ? QString() : std::get<1>(m_state).text; }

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

private:
    std::optional<Failure<Kind>> m_failure;
};

// Done, or why not.
using Done = Outcome<void>;
