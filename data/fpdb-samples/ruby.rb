#!/usr/bin/env ruby
# frozen_string_literal: true

require 'json'
require 'optparse'
require 'set'

module Shop
  class Error < StandardError; end

  class Product
    attr_reader :sku, :name, :price
    attr_accessor :stock

    def initialize(sku:, name:, price:, stock: 0)
      @sku = sku
      @name = name
      @price = price
      @stock = stock
    end

    def available?
      stock.positive?
    end

    def to_h
      { sku: sku, name: name, price: price, stock: stock }
    end

    def <=>(other)
      price <=> other.price
    end
    include Comparable
  end

  class Cart
    include Enumerable

    def initialize
      @lines = Hash.new(0)
      @seen = Set.new
    end

    def add(product, quantity = 1)
      raise Error, "#{product.name} is out of stock" unless product.available?
      raise ArgumentError, 'quantity must be positive' if quantity <= 0

      @lines[product] += quantity
      @seen << product.sku
      self
    end

    def each(&block)
      @lines.each(&block)
    end

    def total
      sum { |product, qty| product.price * qty }
    end

    def empty?
      @lines.empty?
    end

    def to_json(*args)
      map { |product, qty| product.to_h.merge(quantity: qty) }.to_json(*args)
    end
  end

  def self.load(path)
    data = JSON.parse(File.read(path), symbolize_names: true)
    data.map { |attrs| Product.new(**attrs) }
  rescue Errno::ENOENT => e
    warn "missing catalog: #{e.message}"
    []
  end
end

options = { verbose: false, file: 'catalog.json' }
OptionParser.new do |opts|
  opts.banner = "Usage: #{$PROGRAM_NAME} [options]"
  opts.on('-v', '--verbose', 'Print more') { options[:verbose] = true }
  opts.on('-f', '--file FILE', 'Catalog file') { |f| options[:file] = f }
end.parse!

products = Shop.load(options[:file])
cart = Shop::Cart.new
products.select(&:available?).sort.first(3).each do |product|
  begin
    cart.add(product, 2)
  rescue Shop::Error => e
    puts "skipped: #{e.message}" if options[:verbose]
  end
end

puts "Total: %.2f" % cart.total
puts cart.to_json unless cart.empty?
cheap, expensive = products.partition { |p| p.price < 10 }
puts "#{cheap.size} cheap, #{expensive.size} expensive"
%w[a b c].each_with_index { |letter, i| puts "#{i}: #{letter}" }
