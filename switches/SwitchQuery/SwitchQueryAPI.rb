# The switch queries of the Tollard engine. The engine loads this file into
# its embedded interpreter and calls the methods of SwitchQueryAPI, always
# with the full path of one switch's YAML file first (see README.md for the
# file's format and for what each answer must look like). The engine defines
# scanner_log(message) for these scripts before loading them.
require 'switch_query/switch_file'
require 'switch_query/snmp_tables'

module SwitchQueryAPI
  module_function

  # The switch's SNMP community: the engine's SNMP probes try it too.
  def community(path)
    SwitchQuery::SwitchFile.load(path).community
  end

  def get_ip_address(path)
    SwitchQuery::SwitchFile.load(path).address
  end

  # [[{macaddr:, ipaddr:, vlan:, swport:}, ...], {ipaddr:, name:}]
  def macip_list_get(path)
    with_switch(path) { |tables| tables.forwarding_entries }
  end

  # [[[[network, netmask], gateway], ...], {ipaddr:, name:}]
  def routes_get(path)
    with_switch(path) { |tables| tables.routes }
  end

  # [[[address, netmask], ...], {ipaddr:, name:}]
  def interfaces_get(path)
    with_switch(path) { |tables| tables.interfaces }
  end

  # [[{device_id:, address_type:, address:, ...}, ...], {ipaddr:, name:}]
  def cdp_cache_get(path)
    with_switch(path) { |tables| tables.cdp_neighbours }
  end

  # Changing a switch's ports is not something these scripts do.
  def port_enable(_path, _port)
    raise NotImplementedError, 'port_enable is not supported'
  end

  def port_disable(_path, _port)
    raise NotImplementedError, 'port_disable is not supported'
  end

  def port_verify(_path, _port)
    raise NotImplementedError, 'port_verify is not supported'
  end

  # A switch that did not answer is not asked again for this long: each of
  # the four questions would otherwise wait out every table's time-outs.
  UNREACHABLE_SECONDS = 300
  @unreachable = {}

  def with_switch(path)
    switch = SwitchQuery::SwitchFile.load(path)
    check_reachable(switch)
    tables = SwitchQuery::SnmpTables.new(switch)
    begin
      name = switch.name || tables.sys_name
      mark_unreachable(switch) if name.nil? && switch.name.nil?
      entries = yield tables
      [entries, { ipaddr: switch.address, name: name || switch.address }]
    rescue SNMP::RequestTimeout
      mark_unreachable(switch)
    ensure
      tables.close
    end
  end

  def check_reachable(switch)
    since = @unreachable[switch.address]
    return if since.nil? || Time.now - since > UNREACHABLE_SECONDS

    raise SwitchQuery::SwitchFileError, "#{switch.address} did not answer SNMP (#{switch.path}); not asked again yet"
  end

  def mark_unreachable(switch)
    @unreachable[switch.address] = Time.now
    raise SwitchQuery::SwitchFileError, "#{switch.address} does not answer SNMP (#{switch.path})"
  end
end
