"""The state of a check and its words: decided here once, from the native verdict and the noise
test, and worded from one table for the printed output, the summary, the listing and both pages."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Dict, Optional, Sequence


class CheckState(enum.Enum):
    """What a check of one window (or one group) came to."""

    PASSED = "passed"  # the native verdict passed
    WITHIN_NOISE = "within noise"  # the rule failed, by no more than noise
    DRIFTED = "drifted"  # the rule failed by more than noise
    UNDEFINED = "undefined"  # a metric finite in the baseline is NaN or infinite, and noise does not explain it
    NOT_CHECKED = "not checked"  # no check ran: no report, a group missing from one side, too few rows


@dataclass(frozen=True)
class StateWords:
    css: str  # the pages' class of the state
    word: str  # in a sentence and in summary.json
    listed: str  # in the printed tables and the listing: the alarm shouts
    badge: str  # a check's badge on the run page


STATE_WORDS: Dict[CheckState, StateWords] = {
    CheckState.PASSED: StateWords("pass", "passed", "passed", "PASSED"),
    CheckState.WITHIN_NOISE: StateWords("noise", "within noise", "within noise", "WITHIN NOISE"),
    CheckState.DRIFTED: StateWords("fail", "drifted", "DRIFTED", "DRIFTED"),
    CheckState.UNDEFINED: StateWords("undefined", "undefined", "UNDEFINED", "UNDEFINED"),
    CheckState.NOT_CHECKED: StateWords("unchecked", "not checked", "not checked", "NOT CHECKED"),
}

# The badge of a check that failed its rule within noise where the alert is on the rule: the run fails.
FAILED_WITHIN_NOISE_BADGE = "FAILED (within noise)"


def check_state(rule_passed: Optional[bool], significant: Optional[bool], undefined: bool = False) -> CheckState:
    """The state of a check from its native verdict, its noise test and whether a compared metric
    became undefined (None: not checked). Undefined comes first: whatever the rule said of the
    metric, it has no value to compare."""
    if rule_passed is None:
        return CheckState.NOT_CHECKED
    if undefined:
        return CheckState.UNDEFINED
    if rule_passed:
        return CheckState.PASSED
    return CheckState.DRIFTED if significant else CheckState.WITHIN_NOISE


def metric_state(rule_failed: Optional[bool], significant: Optional[bool], undefined: bool = False) -> CheckState:
    """The state of one compared metric (None: not compared)."""
    if rule_failed is None:
        return CheckState.NOT_CHECKED
    return check_state(not rule_failed, significant, undefined)


def failed_under(state: CheckState, alert_on: str) -> bool:
    """Whether a check in `state` fails the run under an alert policy: "significant" (a metric
    drifted beyond noise) or "rule" (the native verdict failed). An undefined check fails under
    both."""
    if alert_on == "significant":
        return state in (CheckState.DRIFTED, CheckState.UNDEFINED)
    return state in (CheckState.DRIFTED, CheckState.WITHIN_NOISE, CheckState.UNDEFINED)


def counts_text(states: Sequence[CheckState]) -> str:
    """How many checks came to each state, as the run prints it under its checks: "N of M checks
    passed", then each of undefined, drifted and within noise that some check came to."""
    counted = [f"{states.count(CheckState.PASSED)} of {len(states)} checks passed"]
    counted += [f"{states.count(state)} {STATE_WORDS[state].word}"
                for state in (CheckState.UNDEFINED, CheckState.DRIFTED, CheckState.WITHIN_NOISE) if state in states]
    return ", ".join(counted)
