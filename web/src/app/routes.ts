import {
  AudioWaveformIcon,
  CableIcon,
  CardSimIcon,
  CirclePlayIcon,
  HardDriveIcon,
  InfoIcon,
  LocateFixedIcon,
  type LucideIcon,
  NetworkIcon,
  NotepadTextIcon,
  SettingsIcon,
  SlidersHorizontalIcon,
  WifiCogIcon,
} from 'lucide-react'

import { i18n } from '@/i18n'

import type { RouteName } from './router'

export const routeTitles = i18n('router', {
  about: 'Информация об устройстве',
  connection: 'Подключение к серверу',
  frequency: 'Частотный план LoRa',
  gps: 'Настройка GPS',
  lora: 'Другие настройки LoRa',
  logs: 'Логи LoRaWAN',
  server: 'Встроенный сервер',
  network: 'Сетевые настройки',
  wifi: 'Настройки Wi-Fi',
  gsm: 'Настройки GSM',
  config: 'Настройки конфигуратора',
  actions: 'Действия',
})

/** When a menu item is offered; pages stay reachable by address either way. */
export type MenuCondition = 'always' | 'logs' | 'server' | 'wifi' | 'gsm'

export const MENU: { route: RouteName; icon: LucideIcon; shownWhen: MenuCondition }[] = [
  { route: 'about', icon: InfoIcon, shownWhen: 'always' },
  { route: 'connection', icon: CableIcon, shownWhen: 'always' },
  { route: 'frequency', icon: AudioWaveformIcon, shownWhen: 'always' },
  { route: 'gps', icon: LocateFixedIcon, shownWhen: 'always' },
  { route: 'lora', icon: SlidersHorizontalIcon, shownWhen: 'always' },
  { route: 'logs', icon: NotepadTextIcon, shownWhen: 'logs' },
  { route: 'server', icon: HardDriveIcon, shownWhen: 'server' },
  { route: 'network', icon: NetworkIcon, shownWhen: 'always' },
  { route: 'wifi', icon: WifiCogIcon, shownWhen: 'wifi' },
  { route: 'gsm', icon: CardSimIcon, shownWhen: 'gsm' },
  { route: 'config', icon: SettingsIcon, shownWhen: 'always' },
  { route: 'actions', icon: CirclePlayIcon, shownWhen: 'always' },
]
