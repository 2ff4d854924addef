// Offline checks of deploy/kubernetes/*.yaml and deploy/nomad/*.nomad.hcl.
//
// Kubernetes: every document against the API schemas of kubernetes-models
// (types, formats, required fields), then type-checked by TypeScript against
// the same models, which refuses a field the API does not know (what
// `kubectl apply` does with its strict field validation), then what this
// server relies on. Nomad: parsed as HCL, the keys of each block checked
// against the job specification's, then what this server relies on.
//
//   node check.mjs ROOT VERSION     (ROOT: the source tree)
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";
import ts from "typescript";
import hcl from "@cdktf/hcl2json";

const [root, version] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const failures = [];
const fail = (where, what) => failures.push(`${where}: ${what}`);
const pass = (what) => console.log(`PASS: ${what}`);

// --- Kubernetes -------------------------------------------------------------

function readManifests(folder) {
  const documents = [];
  for (const name of fs.readdirSync(folder).filter((n) => n.endsWith(".yaml")).sort()) {
    const file = path.join(folder, name);
    // YAML 1.1 as the API server's reader takes it (0440 is octal, yes is true).
    for (const doc of parseAllDocuments(fs.readFileSync(file, "utf8"), { version: "1.1", uniqueKeys: true })) {
      for (const problem of [...doc.errors, ...doc.warnings]) fail(name, problem.message);
      const object = doc.toJS();
      if (object !== null) documents.push({ where: `${name}: ${object.kind} ${object.metadata?.name}`, object });
    }
  }
  return documents;
}

// apps/v1 DaemonSet: kubernetes-models/apps/v1/DaemonSet; v1 ConfigMap: kubernetes-models/v1/ConfigMap.
function modelPath({ apiVersion, kind }) {
  return `kubernetes-models/${apiVersion}/${kind}`;
}

function validateSchemas(documents) {
  for (const { where, object } of documents) {
    let Model;
    try {
      Model = require(modelPath(object))[object.kind];
    } catch {
      fail(where, `no model for ${object.apiVersion} ${object.kind}`);
      continue;
    }
    try {
      new Model(object).validate();
    } catch (error) {
      fail(where, error.message);
    }
  }
}

// One TypeScript program: each document as an object literal of its model's
// type, so that an unknown or misspelt field is an excess-property error.
function typeCheck(documents) {
  const file = path.join(here, "manifests.generated.ts");
  const lines = documents.map(({ object }, i) =>
    `import type { I${object.kind} as T${i} } from "${modelPath(object)}";\n` +
    `export const d${i}: T${i} = ${JSON.stringify(object)};`);
  const source = lines.join("\n");
  const options = { strict: true, noEmit: true, moduleResolution: ts.ModuleResolutionKind.Node10,
                    module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020, types: [] };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.fileExists = (name) => name === file || ts.sys.fileExists(name);
  host.readFile = (name) => (name === file ? source : readFile(name));
  host.getSourceFile = (name, language) =>
    name === file ? ts.createSourceFile(name, source, language) : getSourceFile(name, language);
  const program = ts.createProgram([file], options, host);
  for (const diagnostic of ts.getPreEmitDiagnostics(program)) {
    const text = ts.flattenDiagnosticMessageText(diagnostic.messageText, " ");
    const line = diagnostic.file && diagnostic.file.fileName === file
      ? diagnostic.file.getLineAndCharacterOfPosition(diagnostic.start).line : -1;
    const where = line >= 0 ? documents[Math.floor(line / 2)].where : "TypeScript";
    fail(where, text);
  }
}

// The ports, paths and probes the server and the image rely on.
function checkKubernetesFit(documents) {
  const find = (kind) => documents.find((d) => d.object.kind === kind)?.object;
  const daemonSet = find("DaemonSet");
  const configMap = find("ConfigMap");
  if (!daemonSet || !configMap) return fail("kubernetes", "needs a DaemonSet and a ConfigMap");
  const where = "daemonset";
  const pod = daemonSet.spec.template.spec;
  const container = pod.containers[0];
  const security = container.securityContext ?? {};
  const mountOf = (volume) => container.volumeMounts?.find((m) => m.name === volume.name);
  const volume = (test) => (pod.volumes ?? []).find(test);

  if (pod.hostNetwork !== true) fail(where, "hostNetwork must be true");
  if (!pod.nodeSelector || Object.keys(pod.nodeSelector).length === 0) fail(where, "no nodeSelector for game nodes");
  if (security.runAsNonRoot !== true && pod.securityContext?.runAsNonRoot !== true) fail(where, "not runAsNonRoot");
  if ((security.runAsUser ?? pod.securityContext?.runAsUser ?? 0) === 0) fail(where, "runs as root");
  if (security.readOnlyRootFilesystem !== true) fail(where, "root file system not read-only");
  if (security.allowPrivilegeEscalation !== false) fail(where, "privilege escalation allowed");
  if (!security.capabilities?.drop?.includes("ALL") || security.capabilities?.add?.length) {
    fail(where, "capabilities not all dropped");
  }
  if (!container.image.endsWith(`:${version}`)) fail(where, `image ${container.image} is not version ${version}`);
  for (const resource of ["cpu", "memory"]) {
    if (!container.resources?.requests?.[resource]) fail(where, `no ${resource} request`);
  }
  for (const probe of ["livenessProbe", "readinessProbe"]) {
    if (JSON.stringify(container[probe]?.exec?.command) !== '["pelvorin-monitor","health"]') {
      fail(where, `${probe} is not pelvorin-monitor health`);
    }
  }

  const settings = volume((v) => v.configMap?.name === configMap.metadata.name);
  const secret = volume((v) => v.secret);
  const state = volume((v) => v.hostPath);
  if (!settings || mountOf(settings)?.mountPath !== "/etc/pelvorin-server") {
    fail(where, `ConfigMap ${configMap.metadata.name} is not mounted on /etc/pelvorin-server`);
  }
  if (!settings?.configMap.items?.some((i) => i.key === "server.cfg" && i.path === "server.cfg")) {
    fail(where, "server.cfg is not an item of the settings volume");
  }
  const cfg = configMap.data?.["server.cfg"] ?? "";
  // Listed, so that no other pod of the node takes it.
  if (!container.ports?.some((p) => p.containerPort === adminPort(cfg))) {
    fail(where, `the admin port ${adminPort(cfg)} of server.cfg is not among the container's ports`);
  }
  const secretFile = secret && `${mountOf(secret)?.mountPath}/${secret.secret.items?.[0]?.path}`;
  checkServerCfg("configmap", cfg, secretFile, state && mountOf(state)?.mountPath);
  // Kubernetes' own default when the field is left out.
  checkStopGrace(where, "terminationGracePeriodSeconds", pod.terminationGracePeriodSeconds ?? 30, cfg);
}

// A stop drains for up to DRAIN_SECONDS, then takes a pass and the exit: the
// orchestrator must wait that long, with a margin, before it kills.
const drainMarginSeconds = 10;
function checkStopGrace(where, field, seconds, cfg) {
  const words = cfg.split(/\s+/).filter(Boolean);
  const at = words.indexOf("DRAIN_SECONDS:");
  const drain = at >= 0 ? Math.max(0, Number(words[at + 1]) || 0) : 0;
  if (!(seconds >= drain + drainMarginSeconds)) {
    fail(where, `${field} ${seconds} s is below DRAIN_SECONDS ${drain} + ${drainMarginSeconds} s: games would be cut short`);
  }
}

// The admin port a server.cfg opens: ADMIN_PORT: and METRICS_PORT: are two
// names of one key, and the last one written wins.
function adminPort(cfg) {
  const words = cfg.split(/\s+/).filter(Boolean);
  let port = 0;
  words.forEach((word, i) => {
    if (word === "ADMIN_PORT:" || word === "METRICS_PORT:") port = Number(words[i + 1]);
  });
  return port;
}

// server.cfg: ends with END, has the admin port the probe asks, and its
// files lie where the orchestrator mounts them.
function checkServerCfg(where, cfg, tokenFile, stateFolder) {
  const words = cfg.split(/\s+/).filter(Boolean);
  const value = (key) => words[words.indexOf(key) + 1];
  if (words.at(-1) !== "END") fail(where, "server.cfg does not end with END");
  if (!(adminPort(cfg) > 0)) fail(where, "no ADMIN_PORT: the health probe would fight the monitor");
  if (value("ADMIN_TOKEN_FILE:") !== tokenFile) fail(where, `ADMIN_TOKEN_FILE is not the mounted secret ${tokenFile}`);
  if (!stateFolder || !value("BAN_FILE:")?.startsWith(`${stateFolder}/`)) {
    fail(where, `BAN_FILE is not in the mounted state folder ${stateFolder}`);
  }
}

// --- Nomad ------------------------------------------------------------------

// The keys of each block that the job specification and the podman driver
// know, for the blocks this job uses.
const nomadKeys = {
  job: "all_at_once constraint affinity datacenters group meta migrate multiregion namespace node_pool " +
       "parameterized periodic priority region reschedule spread type update vault consul ui",
  constraint: "attribute operator value distinct_hosts distinct_property regexp set_contains version semver",
  update: "max_parallel health_check min_healthy_time healthy_deadline progress_deadline auto_revert " +
          "auto_promote canary stagger",
  group: "constraint affinity consul count disconnect ephemeral_disk max_client_disconnect meta migrate " +
         "network reschedule restart scaling service shutdown_delay spread stop_after_client_disconnect " +
         "task update volume",
  network: "mode port dns hostname",
  restart: "attempts delay interval mode render_templates",
  task: "artifact config constraint affinity consul dispatch_payload driver env identity kill_signal " +
        "kill_timeout leader lifecycle logs meta resources restart scaling service shutdown_delay " +
        "template user vault volume_mount csi_plugin kind",
  config: "args auth cap_add cap_drop command devices entrypoint extra_hosts force_pull hostname image " +
          "image_pull_timeout init init_path labels logging memory_reservation memory_swap " +
          "memory_swappiness network_mode ports privileged readonly_rootfs security_opt socket sysctl " +
          "tmpfs tty ulimit userns volumes working_dir",
  ulimit: "nofile nproc core memlock stack cpu",
  template: "change_mode change_signal change_script data destination env error_on_missing_key left_delimiter " +
            "perms uid gid right_delimiter source splay vault_grace wait",
  resources: "cpu cores memory memory_max device numa",
  service: "address address_mode canary_meta canary_tags check connect enable_tag_override meta name on_update " +
           "port provider tagged_addresses tags task identity cluster weights",
  check: "address_mode args body check_restart command expose grpc_service grpc_use_tls header " +
         "initial_status success_before_passing failures_before_critical failures_before_warning interval " +
         "method name notes on_update path port protocol task timeout tls_server_name tls_skip_verify type",
  check_restart: "limit grace ignore_warnings",
};

function checkNomadKeys(block, kind, where) {
  const known = new Set(nomadKeys[kind].split(" "));
  for (const [key, content] of Object.entries(block)) {
    if (!known.has(key)) fail(where, `${kind} has no key ${key}`);
    // A labelled block (group "x", task "x") is an object of lists.
    const labelled = ["group", "task"].includes(key);
    const children = labelled ? Object.values(content).flat() : Array.isArray(content) ? content : [];
    if (!nomadKeys[key]) continue;
    for (const child of children) {
      if (child && typeof child === "object" && !Array.isArray(child)) checkNomadKeys(child, key, `${where} ${key}`);
    }
  }
}

async function checkNomad(file) {
  const where = path.basename(file);
  let parsed;
  try {
    parsed = await hcl.parse(where, fs.readFileSync(file, "utf8"));
  } catch (error) {
    return fail(where, `not HCL: ${error.message ?? error}`);
  }
  const job = Object.values(parsed.job ?? {}).flat()[0];
  if (!job) return fail(where, "no job");
  checkNomadKeys(job, "job", where);
  const group = Object.values(job.group ?? {}).flat()[0];
  const task = Object.values(group?.task ?? {}).flat()[0];
  if (!task) return fail(where, "no group with a task");
  const config = task.config?.[0] ?? {};
  const templates = task.template ?? [];
  const volumes = config.volumes ?? [];
  const mountedAt = (target) => volumes.find((v) => v.split(":")[1] === target)?.split(":")[0];

  if (job.type !== "system") fail(where, "not a system job (one allocation per node)");
  if (group.network?.[0]?.mode !== "host" || config.network_mode !== "host") fail(where, "not host networking");
  if (!job.constraint?.length) fail(where, "no constraint for game nodes");
  if (task.driver !== "podman") fail(where, "not the podman driver");
  if (config.readonly_rootfs !== true) fail(where, "root file system not read-only");
  if (!config.cap_drop?.includes("ALL") || config.cap_add?.length) fail(where, "capabilities not all dropped");
  if (!task.user || task.user.startsWith("0") || task.user.startsWith("root")) fail(where, "runs as root");
  if (config.image !== `localhost/pelvorin-server:${version}`) fail(where, `image ${config.image} is not version ${version}`);
  if (task.kill_signal !== "SIGTERM") fail(where, "the stop signal is not SIGTERM");
  const check = task.service?.[0]?.check?.[0];
  if (check?.command !== "/usr/bin/pelvorin-monitor" || JSON.stringify(check?.args) !== '["health"]') {
    fail(where, "the check is not pelvorin-monitor health");
  }
  const cfgSource = mountedAt("/etc/pelvorin-server/server.cfg");
  const cfg = templates.find((t) => t.destination === cfgSource)?.data;
  if (cfg === undefined) return fail(where, "no template rendered into /etc/pelvorin-server/server.cfg");
  // The other rendered file that is mounted: the token.
  const tokenTarget = volumes.map((v) => v.split(":"))
    .find(([source]) => source !== cfgSource && templates.some((t) => t.destination === source))?.[1];
  checkServerCfg(where, cfg, tokenTarget, mountedAt("/var/lib/pelvorin-server") && "/var/lib/pelvorin-server");
  // Nomad's own default when the key is left out: 5 s.
  const killTimeout = /^(\d+)s$/.exec(task.kill_timeout ?? "5s");
  if (!killTimeout) return fail(where, `kill_timeout ${task.kill_timeout} is not a number of seconds such as "630s"`);
  checkStopGrace(where, "kill_timeout", Number(killTimeout[1]), cfg);
}

// --- Run --------------------------------------------------------------------

async function checkAll(documents, nomadFiles) {
  validateSchemas(documents);
  typeCheck(documents);
  checkKubernetesFit(documents);
  for (const file of nomadFiles) await checkNomad(file);
}

const documents = readManifests(path.join(root, "deploy/kubernetes"));
const nomadFolder = path.join(root, "deploy/nomad");
const nomadFiles = fs.readdirSync(nomadFolder).filter((n) => n.endsWith(".hcl")).map((n) => path.join(nomadFolder, n));
await checkAll(documents, nomadFiles);
if (failures.length > 0) {
  for (const failure of failures) console.error(`FAIL: ${failure}`);
  process.exit(1);
}
pass(`${documents.length} Kubernetes documents: the API schemas, no unknown field, host networking, ` +
     "non-root, read-only, no capabilities, the health probe, the mounts server.cfg names, a grace for the drain");
pass(`${nomadFiles.length} Nomad job: parsed, known keys, system job, host networking, the same mounts and check, ` +
     "a kill_timeout for the drain");

// The checks must refuse what they exist to catch: each broken copy fails.
const broken = [
  ["a misspelt field", (d) => { d.spec.template.spec.containers[0].securityContex = {}; }],
  ["a wrong type", (d) => { d.spec.template.spec.terminationGracePeriodSeconds = "30s"; }],
  ["no host networking", (d) => { delete d.spec.template.spec.hostNetwork; }],
  ["privilege escalation", (d) => { d.spec.template.spec.containers[0].securityContext.allowPrivilegeEscalation = true; }],
  ["a grace shorter than the drain", (d) => { d.spec.template.spec.terminationGracePeriodSeconds = 30; }],
];
for (const [name, breakIt] of broken) {
  const copy = structuredClone(documents);
  breakIt(copy.find((d) => d.object.kind === "DaemonSet").object);
  failures.length = 0;
  validateSchemas(copy);
  typeCheck(copy);
  checkKubernetesFit(copy);
  if (failures.length === 0) {
    console.error(`FAIL: the checks accept a DaemonSet with ${name}`);
    process.exit(1);
  }
}
pass(`the checks refuse ${broken.map(([name]) => name).join(", ")}`);
