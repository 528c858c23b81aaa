// Events, timers and the virtual clock; Stall and WaitForEvent advance the
// clock instead of sleeping.
#include <algorithm>
#include <cstdint>

#include "simfw/state.h"

namespace simfw {

namespace {

constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;
// "Every timer tick" when a trigger time of 0 is given: EDK2's usual 10 ms.
constexpr Time kTimerTick = std::chrono::milliseconds(10);

// Only the listed combinations pass. For example, EVT_RUNTIME alone, or both notify kinds
// together, is rejected.
bool valid_event_type(UINT32 type) {
    switch (type) {
        case 0:
        case EVT_TIMER:
        case EVT_NOTIFY_WAIT:
        case EVT_NOTIFY_SIGNAL:
        case EVT_TIMER | EVT_NOTIFY_WAIT:
        case EVT_TIMER | EVT_NOTIFY_SIGNAL:
        case EVT_SIGNAL_EXIT_BOOT_SERVICES:
        case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
        case EVT_RUNTIME | EVT_NOTIFY_SIGNAL:
        case EVT_RUNTIME | EVT_TIMER | EVT_NOTIFY_SIGNAL:
            return true;
        default:
            return false;
    }
}

EFI_STATUS create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void* context, const EFI_GUID* group,
                  EFI_EVENT* event) {
    Machine::State& s = current_state();
    if (!event || !valid_event_type(type)) return EFI_INVALID_PARAMETER;
    // Only notifying events need a callback and one of the three listed TPLs. A plain timer or a
    // type-0 event accepts any tpl and fn.
    if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
        if (!fn) return EFI_INVALID_PARAMETER;
        if (tpl != TPL_APPLICATION && tpl != TPL_CALLBACK && tpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
    }
    if (group && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE))
        return EFI_INVALID_PARAMETER;  // the group replaces these types
    EFI_EVENT e = create_event(s, type, tpl, fn, context);
    // An explicit group wins. A plain EVT_SIGNAL_EXIT_BOOT_SERVICES event joins the built-in exit
    // group, so ExitBootServices reaches it through the group.
    if (group) {
        s.events[e]->group = *group;
    } else if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
        s.events[e]->group = kExitBootServicesGroup;
    }
    *event = e;
    return EFI_SUCCESS;
}

EFI_STATUS create_event_service(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void* context, EFI_EVENT* event) {
    SIMFW_ENTER(Service::CreateEvent);
    return create(type, tpl, fn, context, nullptr, event);
}

EFI_STATUS create_event_ex(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void* context, const EFI_GUID* group,
                           EFI_EVENT* event) {
    SIMFW_ENTER(Service::CreateEventEx);
    // The context is stored non-const; the model only passes it back to notify.
    return create(type, tpl, fn, const_cast<void*>(context), group, event);
}

EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
    SIMFW_ENTER(Service::SetTimer);
    Machine::State& s = current_state();
    EventObject* e = find_event(s, event);
    if (!e || !(e->type & EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
    // Disarming first means that a cancel, or any new setting, drops the previous schedule.
    e->armed = false;
    if (type == TimerCancel) return EFI_SUCCESS;
    constexpr UINT64 kMaxTrigger = static_cast<UINT64>(INT64_MAX) / 200;  // leaves room for now + delay
    // trigger_time is in 100 ns units and Time is in ns, hence the factor of 100. The cap
    // INT64_MAX/200 keeps the product under half the range, leaving room to add s.now. Example:
    // 10000 (1 ms) becomes 1,000,000 ns.
    Time delay = Time(static_cast<int64_t>(std::min(trigger_time, kMaxTrigger) * 100));  // 100 ns units
    // A zero trigger time means the next tick, so a periodic zero timer fires every 10 ms instead
    // of repeating at one instant.
    if (trigger_time == 0) delay = kTimerTick;
    e->armed = true;
    e->trigger = s.now + delay;
    // A relative timer gets period 0, which advance_to treats as one-shot.
    e->period = type == TimerPeriodic ? delay : Time(0);
    return EFI_SUCCESS;
}

EFI_STATUS signal_event_service(EFI_EVENT event) {
    SIMFW_ENTER(Service::SignalEvent);
    Machine::State& s = current_state();
    // signal_event ignores unknown handles silently, so the handle is checked here in order to
    // report it.
    if (!find_event(s, event)) return EFI_INVALID_PARAMETER;
    signal_event(s, event);
    return EFI_SUCCESS;
}

EFI_STATUS close_event(EFI_EVENT event) {
    SIMFW_ENTER(Service::CloseEvent);
    Machine::State& s = current_state();
    EventObject* e = find_event(s, event);
    if (!e) return EFI_INVALID_PARAMETER;
    // Kept (closed) so a stale handle is recognised rather than reused.
    e->closed = true;
    e->armed = false;
    e->signaled = false;
    return EFI_SUCCESS;
}

EFI_STATUS check_event(EFI_EVENT event) {
    SIMFW_ENTER(Service::CheckEvent);
    Machine::State& s = current_state();
    EventObject* e = find_event(s, event);
    // A notify-signal event never stays signaled, so checking one is an error. For a notify-wait
    // event, consume_signal first runs its callback.
    if (!e || (e->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
    return consume_signal(s, *e) ? EFI_SUCCESS : EFI_NOT_READY;
}

// When the next thing can happen: a timer firing or a scripted key arriving.
std::optional<Time> next_happening(const Machine::State& s) {
    std::optional<Time> next;
    for (const auto& [handle, e] : s.events)
        if (e->armed && !e->closed && (!next || e->trigger < *next)) next = e->trigger;
    // The scan stops at the first key later than now, so it relies on keys being held in time
    // order. Keys at or before now are not future happenings.
    for (const ScriptedKey& k : s.keys) {
        if (k.at > s.now && (!next || k.at < *next)) next = k.at;
        if (k.at > s.now) break;
    }
    return next;
}

EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    SIMFW_ENTER(Service::WaitForEvent);
    Machine::State& s = current_state();
    if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
    if (s.tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
    // Every handle is validated before any signal is consumed. A bad handle at index 2 therefore
    // reports index 2 without taking a signal from index 0.
    for (UINTN i = 0; i < count; i++) {
        EventObject* e = find_event(s, events[i]);
        if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
    }
    for (;;) {
        // Each pass consumes at most one signal, in array order. When two events are ready, the
        // lower index wins and the other keeps its signal.
        for (UINTN i = 0; i < count; i++) {
            EventObject* e = find_event(s, events[i]);
            if (e && consume_signal(s, *e)) {
                *index = i;
                return EFI_SUCCESS;
            }
        }
        // With nothing signaled, the virtual clock jumps straight to the next timer or key instead
        // of sleeping. advance_to fires any timers that fall due, and the next pass sees them.
        const std::optional<Time> next = next_happening(s);
        if (!next) {
            ADD_FAILURE() << "simfw: WaitForEvent would wait forever: no timer is armed and no key is scripted";
            return EFI_UNSUPPORTED;
        }
        // wait_limit is compared against an absolute virtual time, not against how long this wait
        // has lasted.
        if (*next > s.spec.wait_limit) {
            ADD_FAILURE() << "simfw: WaitForEvent waited past the virtual time limit of "
                          << s.spec.wait_limit.count() << " ns";
            return EFI_UNSUPPORTED;
        }
        advance_to(s, *next);
    }
}

EFI_STATUS stall(UINTN microseconds) {
    SIMFW_ENTER(Service::Stall);
    Machine::State& s = current_state();
    // A microsecond is 1000 ns, so capping at INT64_MAX/2000 keeps the delay in ns under half the
    // range, leaving room to add now.
    constexpr UINTN kMaxStall = static_cast<UINTN>(INT64_MAX) / 2000;  // leaves room for now + delay
    advance_to(s, s.now + std::chrono::microseconds(static_cast<int64_t>(std::min(microseconds, kMaxStall))));
    return EFI_SUCCESS;
}

}  // namespace

EventObject* find_event(Machine::State& s, EFI_EVENT event) {
    auto it = s.events.find(event);
    // Closed events look missing, so every service treats a stale handle as invalid.
    if (it == s.events.end() || it->second->closed) return nullptr;
    return it->second.get();
}

EFI_EVENT create_event(Machine::State& s, UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, void* context) {
    auto e = std::make_unique<EventObject>();
    e->type = type;
    e->tpl = tpl;
    e->notify = fn;
    e->context = context;
    // The object's address serves as the handle. Because closed objects are never erased, an
    // address is never reused for a new event.
    EFI_EVENT handle = e.get();
    s.events[handle] = std::move(e);
    return handle;
}

void signal_event(Machine::State& s, EFI_EVENT event) {
    EventObject* e = find_event(s, event);
    if (!e) return;
    std::vector<EFI_EVENT> targets;
    // Signalling a grouped event signals every open member of its group, including the event
    // itself.
    if (e->group) {
        for (auto& [handle, other] : s.events)
            if (!other->closed && other->group && efi_guid_equal(*other->group, *e->group)) targets.push_back(handle);
    } else {
        targets.push_back(event);
    }
    for (EFI_EVENT t : targets) {
        EventObject* o = find_event(s, t);
        // An event that is already signaled is skipped, so repeated signals do not stack.
        if (!o || o->signaled) continue;
        if (o->type & EVT_NOTIFY_SIGNAL) {
            o->notify(t, o->context);  // a notify-signal event does not stay signaled
        } else {
            o->signaled = true;
        }
    }
}

bool consume_signal(Machine::State& s, EventObject& e) {
    // While unsignaled, a notify-wait event's callback runs on every check, giving it the chance
    // to signal the event. The event is consumed only if the callback did.
    if (!e.signaled && (e.type & EVT_NOTIFY_WAIT)) e.notify(&e, e.context);
    if (!e.signaled) return false;
    e.signaled = false;
    return true;
}

void disarm_all_timers(Machine::State& s) {
    for (auto& [handle, e] : s.events) e->armed = false;
}

void advance_to(Machine::State& s, Time target) {
    // Due timers fire one per pass, earliest trigger first. Example: with now 0, a 10 ms period
    // and a target of 25 ms, the timer fires at 10 and at 20 and is left with its trigger at 30.
    for (;;) {
        EventObject* due = nullptr;
        EFI_EVENT due_handle = nullptr;
        for (auto& [handle, e] : s.events) {
            if (e->armed && !e->closed && e->trigger <= target && (!due || e->trigger < due->trigger)) {
                due = e.get();
                due_handle = handle;
            }
        }
        if (!due) break;
        // The clock never goes backward: a trigger already in the past fires without moving now.
        if (due->trigger > s.now) s.now = due->trigger;
        if (due->period.count()) {
            // The timer is rescheduled before signal_event, so a callback that resets or cancels
            // it overrides the new schedule.
            due->trigger += due->period;
        } else {
            due->armed = false;
        }
        signal_event(s, due_handle);
    }
    if (target > s.now) s.now = target;
}

void install_event_services(Machine::State& s) {
    s.bs.CreateEvent = create_event_service;
    s.bs.CreateEventEx = create_event_ex;
    s.bs.SetTimer = set_timer;
    s.bs.WaitForEvent = wait_for_event;
    s.bs.SignalEvent = signal_event_service;
    s.bs.CloseEvent = close_event;
    s.bs.CheckEvent = check_event;
    s.bs.Stall = stall;
}

Time Machine::now() const { return state_->now; }

// Timers that fall due during the advance fire just as they do in Stall.
void Machine::advance_clock(Time by) { advance_to(*state_, state_->now + by); }

}  // namespace simfw
