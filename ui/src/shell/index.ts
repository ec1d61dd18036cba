// The shared page module: what every view imports from the shell.
export * from "./desktop";
export * from "./text";
export * from "./diff";
export * from "./i18n";
export * from "./settings";
export * from "./store";
export * from "./theme";
export * from "./components";
export * from "./toast";
export type * from "./wire";
export type * from "./glossary";
export type * from "./cloudRecords";
export type * from "./meetingRecords";
