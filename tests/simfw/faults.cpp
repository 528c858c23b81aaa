// Call counting, the after-ExitBootServices tripwire, call hooks and fault injection.
#include "simfw/state.h"

namespace simfw {

std::optional<EFI_STATUS> enter(Service service) {
    Machine::State& s = current_state();
    // The call is counted before any check, so calls refused after exit, or answered by a fault,
    // still count.
    s.calls[static_cast<size_t>(service)]++;
    if (s.logging_calls) s.call_log.push_back(service);

    // After exit, only runtime services proceed. The others fail the test and return
    // EFI_UNSUPPORTED without running hooks or fault rules.
    if (s.exited && service_kind(service) != ServiceKind::Runtime) {
        ADD_FAILURE() << "simfw: boot service " << service_name(service)
                      << " called after a successful ExitBootServices (stale boot services pointer?)";
        return EFI_UNSUPPORTED;
    }
    if (s.exit_retry_window && s.spec.strict_exit_retry && service_kind(service) != ServiceKind::Runtime &&
        service != Service::GetMemoryMap && service != Service::ExitBootServices && service != Service::CopyMem &&
        service != Service::SetMem) {
        // The call is reported but not refused; it goes on to hooks and faults.
        ADD_FAILURE() << "simfw: boot service " << service_name(service)
                      << " called between a failed ExitBootServices and its retry; UEFI allows only GetMemoryMap "
                         "there (the model also lets CopyMem and SetMem pass)";
    }
    // Entering ExitBootServices closes the retry window. A wrong map key, or an injected failure
    // below, reopens it.
    if (service == Service::ExitBootServices) s.exit_retry_window = false;

    // Hooks may add hooks or call services: index loop, no iterators.
    for (size_t i = 0; i < s.hooks.size(); i++) {
        if (s.hooks[i].service != service || s.hooks[i].done) continue;
        CallHook& hook = s.hooks[i];
        hook.seen++;
        // A hook with nth 0 runs on every matching call. Otherwise it runs only on the nth
        // matching call, after which done stops it from counting further.
        if (hook.nth != 0 && hook.seen != hook.nth) continue;
        if (hook.nth != 0) hook.done = true;
        std::function<void()> fn = hook.fn;  // the vector may grow while it runs
        fn();
    }

    std::optional<EFI_STATUS> result;
    // Every matching rule counts the call, even after an earlier rule has supplied the status, and
    // the first due rule in insertion order wins. Example: fail_nth(X, 2) then fail_every(X) gives
    // call 1 the every-status and call 2 the nth status.
    for (FaultRule& rule : s.faults) {
        if (rule.service != service) continue;
        rule.seen++;
        // onward keeps a rule due from nth on: fail_from_nth(X, 3) fails calls 3, 4 and so on.
        const bool due = rule.nth == 0 || rule.seen == rule.nth || (rule.onward && rule.seen > rule.nth);
        if (!result && due) result = rule.status;
    }
    if (result && service == Service::ExitBootServices && EFI_ERROR(*result)) s.exit_retry_window = true;
    return result;
}

void Machine::fail_nth(Service service, unsigned nth, EFI_STATUS status) {
    if (!service_returns_status(service)) {
        ADD_FAILURE() << "simfw: " << service_name(service) << " returns no status; no fault can be injected";
        return;
    }
    if (nth == 0) {
        ADD_FAILURE() << "simfw: fail_nth counts from 1";
        return;
    }
    state_->faults.push_back(FaultRule{service, nth, status});
}

void Machine::fail_every(Service service, EFI_STATUS status) {
    if (!service_returns_status(service)) {
        ADD_FAILURE() << "simfw: " << service_name(service) << " returns no status; no fault can be injected";
        return;
    }
    // nth 0 is how a rule marks "every call" in enter.
    state_->faults.push_back(FaultRule{service, 0, status});
}

void Machine::fail_from_nth(Service service, unsigned nth, EFI_STATUS status) {
    if (!service_returns_status(service) || nth == 0) {
        fail_nth(service, nth, status);  // reports the misuse
        return;
    }
    state_->faults.push_back(FaultRule{service, nth, status, 0, true});
}

void Machine::log_calls() {
    state_->logging_calls = true;
    // Starting a log discards the previous one.
    state_->call_log.clear();
}

const std::vector<Service>& Machine::call_log() const { return state_->call_log; }

void Machine::clear_faults() { state_->faults.clear(); }

void Machine::on_call(Service service, unsigned nth, std::function<void()> fn) {
    state_->hooks.push_back(CallHook{service, nth, std::move(fn)});
}

unsigned Machine::calls(Service service) const { return state_->calls[static_cast<size_t>(service)]; }

// Only the counts are cleared; fault rules and hooks keep their own seen counters.
void Machine::reset_call_counts() { state_->calls.fill(0); }

}  // namespace simfw
