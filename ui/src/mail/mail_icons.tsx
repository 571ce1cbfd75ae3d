// The line icons of the message rows and the reading pane's buttons.

const PATHS: Record<string, string> = {
  reply: "M10 8L4 13l6 5M4 13h10a6 6 0 016 6",
  replyAll: "M11 8l-6 5 6 5M7 8l-6 5 6 5M5 13h9a6 6 0 016 6",
  forward: "M14 8l6 5-6 5M20 13H10a6 6 0 00-6 6",
  move: "M3 6h6l2 2h10v11H3zM12 11l3 2.5-3 2.5M8 13.5h7",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  star: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13",
  paperclip: "M20 11l-8.5 8.5a5 5 0 01-7-7L13 4a3.5 3.5 0 015 5l-8.5 8.5a2 2 0 01-3-3L14 7",
};

export function MailIcon({ name, size = 18, filled = false }: { name: string; size?: number; filled?: boolean }) {
  return (
    <svg className="icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" focusable="false">
      <path d={PATHS[name]} fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth="1.8"
        strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
