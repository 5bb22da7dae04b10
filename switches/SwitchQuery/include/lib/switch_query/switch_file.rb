# One managed switch, as its YAML file describes it. The file is data only:
# it is read with the safe loader (no objects, no aliases), and every field
# is checked before the switch is asked anything.
require 'yaml'

module SwitchQuery
  class SwitchFileError < StandardError; end

  class SwitchFile
    MAX_BYTES = 64 * 1024
    IPV4 = /\A(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\z/
    VERSIONS = { '1' => :SNMPv1, '2c' => :SNMPv2c }.freeze
    KEYS = %w[address community name port version timeout retries].freeze

    attr_reader :path, :address, :community, :name, :port, :version, :timeout, :retries

    def self.load(path)
      new(path)
    end

    def initialize(path)
      @path = path
      fields = read(path)
      @address = checked_address(fields['address'])
      @community = optional_text(fields, 'community') || 'public'
      @name = optional_text(fields, 'name')
      @port = bounded_integer(fields, 'port', 161, 1, 65_535)
      @version = VERSIONS.fetch(fields.fetch('version', '2c').to_s) do
        raise SwitchFileError, "#{path}: version must be 1 or 2c"
      end
      @timeout = bounded_integer(fields, 'timeout', 2, 1, 30)
      @retries = bounded_integer(fields, 'retries', 1, 0, 5)
    end

    private

    def read(path)
      raise SwitchFileError, "#{path}: larger than #{MAX_BYTES} bytes" if File.size(path) > MAX_BYTES

      fields = YAML.safe_load(File.read(path), permitted_classes: [], aliases: false)
      raise SwitchFileError, "#{path}: not a mapping of settings" unless fields.is_a?(Hash)

      unknown = fields.keys.map(&:to_s) - KEYS
      raise SwitchFileError, "#{path}: unknown setting #{unknown.first}" unless unknown.empty?

      fields.transform_keys(&:to_s)
    end

    def checked_address(value)
      text = value.to_s
      match = IPV4.match(text)
      raise SwitchFileError, "#{path}: address is not an IPv4 address" if match.nil?
      raise SwitchFileError, "#{path}: address is not an IPv4 address" if match.captures.any? { |octet| octet.to_i > 255 }

      text
    end

    def optional_text(fields, key)
      value = fields[key]
      return nil if value.nil?
      raise SwitchFileError, "#{path}: #{key} must be a text" unless value.is_a?(String) || value.is_a?(Integer)

      value.to_s
    end

    def bounded_integer(fields, key, default, low, high)
      value = fields.fetch(key, default)
      raise SwitchFileError, "#{path}: #{key} must be a number from #{low} to #{high}" unless
        value.is_a?(Integer) && value.between?(low, high)

      value
    end
  end
end
