# The tables a managed switch keeps about its network, read over SNMP:
# forwarding table (BRIDGE-MIB, Q-BRIDGE-MIB where the former is empty),
# routes (ipCidrRouteTable, else ipRouteTable), interface addresses
# (ipAddrTable), the CDP neighbour cache, and the names of its ports. Every
# answer is in the shapes the engine asks for: texts and integers only.
require 'snmp'

module SwitchQuery
  class SnmpTables
    SYS_NAME = '1.3.6.1.2.1.1.5.0'
    IF_DESCR = '1.3.6.1.2.1.2.2.1.2'
    IF_NAME = '1.3.6.1.2.1.31.1.1.1.1'
    IP_ADDR_NETMASK = '1.3.6.1.2.1.4.20.1.3'
    IP_ROUTE_NEXT_HOP = '1.3.6.1.2.1.4.21.1.7'
    IP_ROUTE_MASK = '1.3.6.1.2.1.4.21.1.11'
    IP_CIDR_ROUTE_NEXT_HOP = '1.3.6.1.2.1.4.24.4.1.4'
    IP_NET_TO_MEDIA_PHYS = '1.3.6.1.2.1.4.22.1.2'
    BASE_PORT_IF_INDEX = '1.3.6.1.2.1.17.1.4.1.2'
    FDB_PORT = '1.3.6.1.2.1.17.4.3.1.2'
    FDB_STATUS = '1.3.6.1.2.1.17.4.3.1.3'
    Q_FDB_PORT = '1.3.6.1.2.1.17.7.1.2.2.1.2'
    Q_FDB_STATUS = '1.3.6.1.2.1.17.7.1.2.2.1.3'
    CDP_CACHE = '1.3.6.1.4.1.9.9.23.1.2.1.1'
    CDP_ADDRESS_TYPE = 3
    CDP_ADDRESS = 4
    CDP_VERSION = 5
    CDP_DEVICE_ID = 6
    CDP_DEVICE_PORT = 7
    CDP_PLATFORM = 8
    CDP_CAPABILITIES = 9
    CDP_NATIVE_VLAN = 11
    FDB_SELF = 4       # the switch's own address, not a device behind a port
    MAX_ROWS = 50_000  # per column: a switch that never ends its table stops here
    MAX_TEXT = 1024

    def initialize(switch)
      @manager = SNMP::Manager.new(host: switch.address, port: switch.port, community: switch.community,
                                   version: switch.version, timeout: switch.timeout, retries: switch.retries)
    end

    def close
      @manager.close
    end

    def sys_name
      value = @manager.get_value(SYS_NAME)
      value.is_a?(String) && !value.empty? ? text(value) : nil
    rescue SNMP::RequestTimeout
      nil
    end

    # [{macaddr:, ipaddr:, vlan:, swport:}], one per learned MAC.
    def forwarding_entries
      ports = port_names
      addresses = arp_addresses
      q_learned = q_bridge_forwarding
      learned = bridge_forwarding
      if learned.empty?
        learned = q_learned
      else
        # BRIDGE-MIB has no VLANs: take them from Q-BRIDGE-MIB where it knows the MAC.
        vlans = q_learned.to_h { |mac, _port, vlan| [mac, vlan] }
        learned = learned.map { |mac, port, _| [mac, port, vlans[mac]] }
      end
      learned.map do |mac, port, vlan|
        { macaddr: mac_text(mac), ipaddr: addresses[mac], vlan: vlan&.to_s, swport: ports[port] || port.to_s }
      end
    end

    # [[[network, netmask], gateway]]
    def routes
      cidr = column(IP_CIDR_ROUTE_NEXT_HOP)
      unless cidr.empty?
        return cidr.map do |index, next_hop|
          parts = index.split('.')
          [[parts[0, 4].join('.'), parts[4, 4].join('.')], next_hop.to_s]
        end
      end
      masks = column(IP_ROUTE_MASK)
      column(IP_ROUTE_NEXT_HOP).map { |destination, next_hop| [[destination, masks[destination].to_s], next_hop.to_s] }
    end

    # [[address, netmask]]
    def interfaces
      column(IP_ADDR_NETMASK).map { |address, netmask| [address, netmask.to_s] }
    end

    # [{device_id:, address_type:, address:, version:, platform:, local_port:,
    #   remote_port:, remote_vlan:, capabilities:}]
    def cdp_neighbours
      names = interface_names
      rows = Hash.new { |hash, key| hash[key] = {} }
      [CDP_ADDRESS_TYPE, CDP_ADDRESS, CDP_VERSION, CDP_DEVICE_ID, CDP_DEVICE_PORT, CDP_PLATFORM,
       CDP_CAPABILITIES, CDP_NATIVE_VLAN].each do |field|
        column("#{CDP_CACHE}.#{field}").each { |index, value| rows[index][field] = value }
      end
      rows.map { |index, row| cdp_entry(names[index.split('.').first], row) }
    end

    private

    # The rows under one column, as {index text => value}.
    def column(oid)
      rows = {}
      prefix = SNMP::ObjectId.new(oid)
      @manager.walk(oid) do |binding|
        break if rows.size >= MAX_ROWS
        next unless binding.name.subtree_of?(prefix)

        rows[binding.name.index(prefix).to_s] = binding.value
      end
      rows
    end

    def interface_names
      names = column(IF_DESCR).transform_values { |value| text(value) }
      names.merge(column(IF_NAME).transform_values { |value| text(value) }.reject { |_, name| name.empty? })
    end

    # bridge port number => interface name
    def port_names
      names = interface_names
      column(BASE_PORT_IF_INDEX).each_with_object({}) do |(port, if_index), map|
        map[port.to_i] = names[if_index.to_s] if names.key?(if_index.to_s)
      end
    end

    # MAC (six integers) => address text, from the switch's ARP table.
    def arp_addresses
      column(IP_NET_TO_MEDIA_PHYS).each_with_object({}) do |(index, phys), map|
        bytes = phys.to_s.bytes
        map[bytes] = index.split('.')[1, 4].join('.') if bytes.size == 6
      end
    end

    # [mac, bridge port, VLAN or nil] of the learned entries of one table; the
    # block turns an entry's index into [mac, VLAN] (nil: not an entry).
    def learned_entries(port_column, status_column)
      status = column(status_column)
      column(port_column).filter_map do |index, port|
        next if status[index].to_i == FDB_SELF

        mac, vlan = yield index.split('.').map(&:to_i)
        [mac, port.to_i, vlan] if mac
      end
    end

    # BRIDGE-MIB: the index is the MAC.
    def bridge_forwarding
      learned_entries(FDB_PORT, FDB_STATUS) { |parts| [parts, nil] if parts.size == 6 }
    end

    # Q-BRIDGE-MIB: the index is the VLAN's filtering database, then the MAC.
    def q_bridge_forwarding
      learned_entries(Q_FDB_PORT, Q_FDB_STATUS) { |parts| [parts[1, 6], parts[0]] if parts.size == 7 }
    end

    def cdp_entry(local_port, row)
      address = row[CDP_ADDRESS].to_s.bytes
      {
        device_id: text(row[CDP_DEVICE_ID]),
        address_type: row[CDP_ADDRESS_TYPE].to_i,
        address: address.size == 4 ? address.join('.') : nil,
        version: text(row[CDP_VERSION]),
        platform: text(row[CDP_PLATFORM]),
        local_port: local_port.to_s,
        remote_port: text(row[CDP_DEVICE_PORT]),
        remote_vlan: row[CDP_NATIVE_VLAN].to_i,
        capabilities: capabilities_text(row[CDP_CAPABILITIES])
      }
    end

    def capabilities_text(value)
      bytes = value.to_s.bytes
      return '' unless bytes.size == 4

      format('0x%08X', bytes.inject(0) { |number, byte| (number << 8) | byte })
    end

    def mac_text(mac)
      format('%x:%x:%x:%x:%x:%x', *mac)
    end

    def text(value)
      value.to_s[0, MAX_TEXT]
    end
  end
end
