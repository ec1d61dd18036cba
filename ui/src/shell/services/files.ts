// The shell's file-open dialog. Outside the program it answers the prototype's sample glossary file.
import { inDesktopApp, invoke } from "../desktop";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenFileOptions {
  title: string;
  filters: FileFilter[];
}

/** The chosen path, or null when the user cancelled. */
export async function openFileDialog(options: OpenFileOptions): Promise<string | null> {
  if (!inDesktopApp) return import("../../prototype/personas").then(({ SAMPLE_GLOSSARY_PATH }) => SAMPLE_GLOSSARY_PATH);
  const path = await invoke<unknown>("shell:open_file_dialog", { title: options.title, filters: options.filters });
  return typeof path === "string" && path !== "" ? path : null;
}
