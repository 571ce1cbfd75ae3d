// The one bound of every wait in the browser suite. A wait is on a condition and ends as soon as it
// holds; the bound only says when to give up, and only a fault should reach it, however busy the
// machine (the suite runs on two loaded cores too). Kept free of imports: the Vitest
// configuration reads it as well.
export const WAIT_LIMIT_MS = 60_000;

// A scenario is many waits in a row, each on its own condition, so no fixed time fits a whole
// one: on two cores loaded several times over, a scenario that takes 40 s on an idle machine
// takes minutes. A test is given up only far past any single wait; a wait that gives up still
// says what it waited for, and CTest's time limit per file stays the outer bound.
export const SCENARIO_LIMIT_MS = 10 * WAIT_LIMIT_MS;
