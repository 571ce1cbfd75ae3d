// The providers' marks: small drawings of our own, no logo files.

import { find_provider_preset } from "./providers";

function Envelope(props: { size: number; colour: string }) {
  return (
    <svg viewBox="0 0 24 24" width={props.size} height={props.size} aria-hidden="true" focusable="false">
      <path d="M3 6h18v12H3zM3 7l9 6 9-6" fill="none" stroke={props.colour} strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}

export function CloudIcon(props: { size: number; colour: string }) {
  return (
    <svg viewBox="0 0 24 24" width={props.size} height={props.size} aria-hidden="true" focusable="false">
      <path d="M7 18h10a4 4 0 000-8 5.5 5.5 0 00-10.6 1.5A3.3 3.3 0 007 18z" fill={props.colour} />
    </svg>
  );
}

// A four-colour envelope for the Google mark and a blue folded tile for the Outlook one.
function GmailDrawing() {
  return (
    <svg className="mark-image" viewBox="0 0 48 36" aria-hidden="true" focusable="false">
      <path d="M4 8v24h8V16l12 9 12-9v16h8V8l-4-3-16 12L8 5z" fill="#ea4335" />
      <path d="M4 8v24h8V16z" fill="#4285f4" />
      <path d="M36 16v16h8V8z" fill="#34a853" />
      <path d="M44 8l-4-3-4 3v8z" fill="#fbbc04" />
    </svg>
  );
}

function OutlookDrawing() {
  return (
    <svg className="mark-image" viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <rect x="18" y="10" width="26" height="28" rx="3" fill="#28a8ea" />
      <path d="M18 22l13 8 13-8v14a2 2 0 01-2 2H20a2 2 0 01-2-2z" fill="#0a64c8" />
      <rect x="4" y="12" width="24" height="24" rx="3" fill="#0f6cbd" />
      <ellipse cx="16" cy="24" rx="6" ry="7" fill="none" stroke="#fff" strokeWidth="3" />
    </svg>
  );
}

export function ProviderMark(props: { presetId: string; className?: string }) {
  const mark = find_provider_preset(props.presetId).mark;
  const classes = ["provider-mark", `provider-mark-${mark}`, props.className ?? ""].join(" ");
  switch (mark) {
    case "gmail":
      return <span className={classes} aria-hidden="true"><GmailDrawing /></span>;
    case "outlook":
      return <span className={classes} aria-hidden="true"><OutlookDrawing /></span>;
    case "cloud":
      return <span className={classes} aria-hidden="true"><CloudIcon size={28} colour="#ffffff" /></span>;
    case "mail":
      return <span className={classes} aria-hidden="true"><Envelope size={27} colour="#5d6266" /></span>;
    case "yahoo":
      return <span className={classes} aria-hidden="true">Y!</span>;
    case "microsoft":
      return <span className={classes} aria-hidden="true">365</span>;
  }
}
