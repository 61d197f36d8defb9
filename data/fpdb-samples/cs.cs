using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading.Tasks;

namespace Billing.Services
{
    public interface IInvoiceRepository
    {
        Task<Invoice> GetAsync(Guid id);
        Task SaveAsync(Invoice invoice);
        IEnumerable<Invoice> FindByCustomer(string customerId);
    }

    public sealed class Invoice
    {
        public Guid Id { get; set; } = Guid.NewGuid();
        public string CustomerId { get; set; }
        public DateTime IssuedAt { get; set; }
        public List<InvoiceLine> Lines { get; } = new List<InvoiceLine>();
        public decimal Total => Lines.Sum(l => l.Amount * l.Quantity);
    }

    public class InvoiceLine
    {
        public string Description { get; set; }
        public decimal Amount { get; set; }
        public int Quantity { get; set; }
    }

    public class InvoiceService
    {
        private readonly IInvoiceRepository _repository;
        private readonly Dictionary<string, decimal> _discounts = new Dictionary<string, decimal>();

        public InvoiceService(IInvoiceRepository repository)
        {
            _repository = repository ?? throw new ArgumentNullException(nameof(repository));
        }

        public async Task<decimal> CloseAsync(Guid id)
        {
            var invoice = await _repository.GetAsync(id).ConfigureAwait(false);
            if (invoice == null)
            {
                throw new InvalidOperationException($"Invoice {id} not found");
            }
            decimal discount;
            if (_discounts.TryGetValue(invoice.CustomerId, out discount))
            {
                foreach (var line in invoice.Lines)
                {
                    line.Amount -= line.Amount * discount;
                }
            }
            await _repository.SaveAsync(invoice);
            return invoice.Total;
        }

        public IReadOnlyList<Invoice> Overdue(string customerId, DateTime now)
        {
            return _repository.FindByCustomer(customerId)
                .Where(i => (now - i.IssuedAt).TotalDays > 30)
                .OrderBy(i => i.IssuedAt)
                .ToList();
        }

        public void SetDiscount(string customerId, decimal value)
        {
            if (value < 0m || value > 1m)
                throw new ArgumentOutOfRangeException(nameof(value));
            _discounts[customerId] = value;
        }

        protected virtual void OnSaved(EventArgs e)
        {
            Saved?.Invoke(this, e);
        }

        public event EventHandler Saved;

        public static void Export(IEnumerable<Invoice> invoices, TextWriter writer)
        {
            using (var w = writer)
            {
                foreach (var invoice in invoices)
                {
                    w.WriteLine(string.Join(";", invoice.Id, invoice.CustomerId, invoice.Total));
                }
            }
        }
    }

    internal static class Program
    {
        private static async Task<int> Main(string[] args)
        {
            var service = new InvoiceService(new MemoryRepository());
            var total = await service.CloseAsync(Guid.Empty);
            Console.WriteLine(total);
            return 0;
        }
    }

    internal class MemoryRepository : IInvoiceRepository
    {
        private readonly Dictionary<Guid, Invoice> _store = new Dictionary<Guid, Invoice>();
        public Task<Invoice> GetAsync(Guid id) => Task.FromResult(_store.TryGetValue(id, out var v) ? v : null);
        public Task SaveAsync(Invoice invoice) { _store[invoice.Id] = invoice; return Task.CompletedTask; }
        public IEnumerable<Invoice> FindByCustomer(string customerId) => _store.Values.Where(v => v.CustomerId == customerId);
    }
}
