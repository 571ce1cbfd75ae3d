import { describe, expect, it } from "vitest";
import { DEFAULT_MANIFEST_URL } from "../defaults";
import type { UpdateInstallProgress, UpdateStatus } from "../records";
import { saved_update_settings } from "./InstallerPanel";
import { update_chip, update_progress_bytes, update_progress_label, type UpdateChip, type UpdateChipState } from "./progress";

function progress(fields: Partial<UpdateInstallProgress>): UpdateInstallProgress {
  return {
    phase: "downloading",
    message: "Baixando o instalador.",
    downloadedBytes: null,
    totalBytes: null,
    percent: null,
    installerPath: null,
    restartSoon: false,
    ...fields,
  };
}

const AVAILABLE: UpdateStatus = {
  ok: true,
  checkedAt: "2026-03-02T12:00:00+00:00",
  currentVersion: "0.1.44",
  latestVersion: "0.1.45",
  minimumSupportedVersion: null,
  updateAvailable: true,
  required: false,
  downloadUrl: "https://127.0.0.1/downloads/Kalvo-setup-0.1.45.exe",
  releaseNotes: null,
  message: "Nova versão 0.1.45 disponível.",
};

describe("the update chip", () => {
  const idle: UpdateChipState = { status: null, progress: null, installing: false, checking: false, version: "0.1.44" };
  const cases: [string, Partial<UpdateChipState>, UpdateChip][] = [
    ["no status shows the version", {}, { label: "Versão 0.1.44", tooltip: "Verificar atualização do aplicativo", hasUpdate: false, disabled: false }],
    ["an update names its version", { status: AVAILABLE }, { label: "Atualizar e reiniciar 0.1.45", tooltip: "Atualizar para 0.1.45", hasUpdate: true, disabled: false }],
    ["an update without a version", { status: { ...AVAILABLE, latestVersion: null } }, { label: "Atualizar e reiniciar", tooltip: "Atualizar para nova versão", hasUpdate: true, disabled: false }],
    ["checking wins over an update", { status: AVAILABLE, checking: true }, { label: "Verificando atualização", tooltip: "Atualizar para 0.1.45", hasUpdate: true, disabled: true }],
    ["installing wins over checking", { status: AVAILABLE, checking: true, installing: true }, { label: "Atualizando o aplicativo", tooltip: "Atualizar para 0.1.45", hasUpdate: true, disabled: true }],
    ["an active progress wins over all", { status: AVAILABLE, installing: true, progress: progress({ percent: 40 }) }, { label: "Baixando 40%", tooltip: "Baixando o instalador.", hasUpdate: true, disabled: true }],
    ["awaiting restart keeps it disabled", { status: AVAILABLE, progress: progress({ phase: "awaiting-restart", message: "" }) }, { label: "Aguardando confirmação do instalador", tooltip: "Atualização do aplicativo em andamento", hasUpdate: true, disabled: true }],
    ["a progress without an update", { progress: progress({ phase: "launching" }) }, { label: "Abrindo instalador", tooltip: "Baixando o instalador.", hasUpdate: true, disabled: true }],
    ["an error ends the active state", { status: AVAILABLE, progress: progress({ phase: "error" }) }, { label: "Atualizar e reiniciar 0.1.45", tooltip: "Atualizar para 0.1.45", hasUpdate: true, disabled: false }],
  ];
  for (const [name, state, expected] of cases) {
    it(name, () => expect(update_chip({ ...idle, ...state })).toEqual(expected));
  }
});

describe("the progress texts", () => {
  const cases: [string, UpdateInstallProgress | null, string, string][] = [
    ["none", null, "", ""],
    ["starting", progress({ phase: "starting", percent: 0 }), "Preparando atualização", ""],
    ["downloading with a percent", progress({ percent: 25, downloadedBytes: 1024, totalBytes: 4096 }), "Baixando 25%", "1.0 KB de 4.0 KB"],
    ["downloading with nulls", progress({}), "Baixando atualização", ""],
    ["bytes without a total", progress({ downloadedBytes: 1_572_864 }), "Baixando atualização", "1.5 MB recebidos"],
    ["zero of zero", progress({ downloadedBytes: 0, totalBytes: 0 }), "Baixando atualização", ""],
    ["launching", progress({ phase: "launching", percent: 100 }), "Abrindo instalador", ""],
    ["awaiting restart", progress({ phase: "awaiting-restart", restartSoon: true }), "Aguardando confirmação do instalador", "O aplicativo avisará antes de fechar e reabrir."],
    ["an unknown phase", progress({ phase: "verifying" }), "Preparando atualização", ""],
  ];
  for (const [name, value, label, bytes] of cases) {
    it(name, () => {
      expect(update_progress_label(value)).toBe(label);
      expect(update_progress_bytes(value)).toBe(bytes);
    });
  }
});

describe("the update form", () => {
  it("stores the interval at least an hour and six hours when cleared", () => {
    const cases: [number, string, number, string][] = [
      [0, "  ", 360, DEFAULT_MANIFEST_URL],
      [30, " https://127.0.0.1:8443/update.json ", 60, "https://127.0.0.1:8443/update.json"],
      [Number.NaN, "https://a.example/u.json", 360, "https://a.example/u.json"],
      [120, "https://a.example/u.json", 120, "https://a.example/u.json"],
    ];
    for (const [minutes, url, stored, storedUrl] of cases) {
      expect(saved_update_settings({ enabled: true, manifestUrl: url, checkIntervalMinutes: minutes })).toEqual({
        enabled: true,
        manifestUrl: storedUrl,
        checkIntervalMinutes: stored,
      });
    }
  });
});
