import { act, render, screen } from '@testing-library/react'

const SYSTEM = {
  '8': '02:54:56:6C:2C:17',
  '9': '3.8.2',
  '11': 'Cadri-868',
  '12': 'CD-1.4',
  '13': 'TL-LTE4',
  '14': 'TL-GN7',
  '15': '2024-05-06',
  '16': '5.10.168',
}

// Fresh stores and protocol client per test; frames arrive through a fake socket.
async function renderPage() {
  vi.resetModules()
  const stores = await import('@/stores')
  const { FakeSocket } = await import('@/api/fake-socket')
  const socket = new FakeSocket()
  stores.startConnection(socket)
  const { DeviceInfo } = await import('./index')
  render(<DeviceInfo />)
  const receive = (frame: string) => act(async () => socket.receive(frame))
  const sendRecord = (rec: object) => receive(`RESPONSE.{[033 ${JSON.stringify(rec)}]}`)
  return { receive, sendRecord }
}

/** Name → shown value of every row; a row still waiting reads as null. */
function rows() {
  const result: Record<string, string | null> = {}
  for (const dt of document.querySelectorAll('dt')) {
    const dd = dt.nextElementSibling!
    result[dt.textContent ?? ''] = dd.querySelector('[data-slot=skeleton]') ? null : dd.textContent
  }
  return result
}

const picture = () => document.querySelector('img')?.getAttribute('src') ?? null

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('device information page', () => {
  it('draws placeholders for every value before any answer', async () => {
    await renderPage()
    expect(screen.getByTestId('picture-placeholder')).toBeInTheDocument()
    expect(picture()).toBeNull()
    const shown = rows()
    for (const name of ['Модель', 'Gateway ID', 'MAC адрес', 'Ревизия платы', 'Дата производства',
      'Поддержка GNSS', 'Поддержка GSM', 'Поддержка Wi-Fi', 'Каналов LoRa',
      'Версия ядра', 'Версия дашборда', 'Платформа', 'Архитектура']) {
      expect(shown[name], name).toBeNull()
    }
    // The hardware section waits with a row whose name is a placeholder too.
    expect(screen.getByRole('heading', { name: 'Аппаратное обеспечение' })).toBeInTheDocument()
    // The maker's details are fixed texts, shown at once.
    expect(shown['Название']).toBe('Название производителя')
    expect(shown['Адрес']).toBe('Адрес производителя')
    expect(shown['Телефон']).toBe('Телефон производителя')
  })

  it('fills the record values while software and system wait for the host version', async () => {
    const { receive, sendRecord } = await renderPage()
    await receive('CONNECT.{[1 2]}')
    await sendRecord({ ...SYSTEM, '100': { '110': '025456FFFE6C2C17' }, '150': {}, '200': {}, '350': {} })
    let shown = rows()
    expect(shown).toMatchObject({
      'Модель': 'Cadri-868',
      'Gateway ID': '025456FFFE6C2C17',
      'MAC адрес': '02:54:56:6C:2C:17',
      'Ревизия платы': 'CD-1.4',
      'Дата производства': '2024-05-06',
      'Каналов LoRa': '16',
      'Поддержка GNSS': 'Есть',
      'Поддержка GSM': 'Есть',
      'Поддержка Wi-Fi': 'Есть',
      'Модуль GSM': 'TL-LTE4',
      'Модуль GNSS': 'TL-GN7',
      'Версия ядра': null,
      'Версия дашборда': null,
      'Платформа': null,
      'Архитектура': null,
    })
    expect(picture()).toBe('/cadri.svg')

    await receive('VERSION.{[0.4.1 armv5 0.4.2]}')
    shown = rows()
    expect(shown['Версия дашборда']).toBe('0.4.1')
    expect(shown['Платформа']).toBe('Linux')
    expect(shown['Архитектура']).toBe('armv5')
    // Core and kernel versions share a label; both rows are filled.
    expect([...document.querySelectorAll('dt')].filter((dt) => dt.textContent === 'Версия ядра')
      .map((dt) => dt.nextElementSibling!.textContent)).toEqual(['3.8.2', '5.10.168'])
  })

  it.each([
    { name: 'a Cadri with a second module', model: 2, extra: { '150': {} }, channels: '16' },
    { name: 'a Cadri without one', model: 2, extra: {}, channels: '8' },
    { name: 'a Brenu, whatever the record holds', model: 1, extra: { '150': {} }, channels: '8' },
  ])('$name has $channels LoRa channels', async ({ model, extra, channels }) => {
    const { receive, sendRecord } = await renderPage()
    await receive(`CONNECT.{[1 ${model}]}`)
    await sendRecord({ ...SYSTEM, '100': {}, ...extra })
    expect(rows()['Каналов LoRa']).toBe(channels)
  })

  it('leaves out the hardware section for a model with neither GSM nor GNSS', async () => {
    const { receive, sendRecord } = await renderPage()
    await receive('CONNECT.{[1 0]}')
    await sendRecord({ ...SYSTEM, '13': '', '14': '', '100': {}, '350': {} })
    expect(screen.queryByRole('heading', { name: 'Аппаратное обеспечение' })).toBeNull()
    expect(rows()).toMatchObject({ 'Поддержка GSM': 'Нет', 'Поддержка GNSS': 'Нет', 'Поддержка Wi-Fi': 'Есть' })
    expect(picture()).toBe('/alvo.svg')
  })

  it('shows only the module the station has', async () => {
    const { sendRecord } = await renderPage()
    await sendRecord({ ...SYSTEM, '13': '', '100': {}, '200': {} })
    expect(rows()['Модуль GNSS']).toBe('TL-GN7')
    expect(rows()).not.toHaveProperty('Модуль GSM')
  })

  it('shows the Brenu picture while no model kind has come', async () => {
    const { sendRecord } = await renderPage()
    await sendRecord({ ...SYSTEM, '100': {} })
    expect(picture()).toBe('/brenu.svg')
  })

  it('keeps the placeholder of an empty gateway ID until a real one arrives', async () => {
    const { sendRecord } = await renderPage()
    await sendRecord({ ...SYSTEM, '100': { '110': '' } })
    expect(rows()['Gateway ID']).toBeNull()
    expect(rows()['Модель']).toBe('Cadri-868')
    await sendRecord({ ...SYSTEM, '100': { '110': 'AA555A0000000101' } })
    expect(rows()['Gateway ID']).toBe('AA555A0000000101')
  })
})
