// Starts the real telvohost (with the core simulator on PATH) on free loopback
// ports, with its settings and credentials in a temporary folder.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'

const ROOT = resolve(import.meta.dirname, '../../..')
const BINARY = join(ROOT, 'build/telvohost')
const SIM_DIR = join(ROOT, 'build/sim-bin')

export const MODEL = { Alvo: 0, Brenu: 1, Cadri: 2, CadriPro: 3 }

/** A port that was free a moment ago (the kernel picks it). */
export async function freePort() {
  const server = createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const { port } = server.address()
  server.close()
  await once(server, 'close')
  return port
}

async function waitForHttp(url, deadlineMs) {
  const deadline = Date.now() + deadlineMs
  while (Date.now() < deadline) {
    try {
      const res = await fetch(url)
      if (res.ok) return
    } catch {
      // not listening yet
    }
    await sleep(50)
  }
  throw new Error(`host did not answer at ${url} within ${deadlineMs} ms`)
}

export class Host {
  constructor({ model = MODEL.Cadri } = {}) {
    this.model = model
    this.dir = mkdtempSync(join(tmpdir(), 'telvo-e2e-'))
    this.proc = null
    this.output = ''
  }

  get url() {
    return `http://127.0.0.1:${this.port}`
  }

  async start() {
    this.port ??= await freePort()
    this.corePort ??= await freePort()
    const args = [
      '--autostart',
      '-p', String(this.port),
      '-t', String(this.corePort),
      '-c', join(this.dir, 'telvohost.json'),
      '-x', join(this.dir, 'telvohost.secrets'),
      '-s', 'http://127.0.0.1:1/telvohost/',
    ]
    this.proc = spawn(BINARY, args, {
      env: {
        ...process.env,
        PATH: `${SIM_DIR}:${process.env.PATH}`,
        TELVOCORE_PORT: String(this.corePort),
        TELVOCORE_MODEL: String(this.model),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    const keep = (chunk) => {
      // Enough of the log to explain a failure, not the whole run.
      this.output = (this.output + chunk).slice(-8000)
    }
    this.proc.stdout.on('data', keep)
    this.proc.stderr.on('data', keep)
    await waitForHttp(`${this.url}/`, 15000)
  }

  async stop() {
    const proc = this.proc
    if (!proc || proc.exitCode !== null || proc.signalCode !== null) return
    this.proc = null
    proc.kill('SIGTERM')
    const timer = setTimeout(() => proc.kill('SIGKILL'), 5000)
    await once(proc, 'exit')
    clearTimeout(timer)
  }

  async restart() {
    await this.stop()
    await this.start()
  }

  async dispose() {
    await this.stop()
    if (process.env.E2E_HOST_LOG) console.error(`--- host output ---\n${this.output}`)
    rmSync(this.dir, { recursive: true, force: true })
  }
}

/** Starts a host for the model kind and hands it to `fn`; always cleans up. */
export async function withHost(options, fn) {
  const host = new Host(options)
  try {
    await host.start()
    return await fn(host)
  } catch (error) {
    if (host.output) console.error(`--- host output ---\n${host.output}`)
    throw error
  } finally {
    await host.dispose()
  }
}
