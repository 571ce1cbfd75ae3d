// The views the shell shows one at a time, in the order the view menu lists them.

export const SHELL_VIEWS = ["mail", "settings", "rules", "signature", "personalization"] as const;
export type ShellView = (typeof SHELL_VIEWS)[number];
