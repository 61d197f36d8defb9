#pragma once
// Answers the notifier's commands on the daemon socket. Stand-in until the
// command table is written: no command is known, so every request is
// answered with false (the connection closes without a reply).

#include <string>

class KvxContext;

class CommandsDispatcher {
public:
    explicit CommandsDispatcher(KvxContext* context) : m_context(context) {}
    CommandsDispatcher(const CommandsDispatcher&) = delete;
    CommandsDispatcher& operator=(const CommandsDispatcher&) = delete;

    // The handler's result, or false with "ERROR:not implemented" when no
    // key matches.
    bool execute(const std::string& request, std::string& reply);

private:
    KvxContext* m_context;
};
