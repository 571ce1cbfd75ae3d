// The one bound of every wait in the browser suite. A wait is on a condition and ends as soon as it
// holds; the bound only says when to give up, and only a fault should reach it, however busy the
// machine (the suite runs on two loaded cores too). Kept free of imports: the Vitest
// configuration reads it as well.
export const WAIT_LIMIT_MS = 60_000;
